// The product's version, build-time and build-flags texts.
#ifndef HELIART_CONFIGURATION_VERSIONTEXTS_H
#define HELIART_CONFIGURATION_VERSIONTEXTS_H

// "<full product name> version: <baseline> <baseline>"
extern const char* const versionText;
// "Build Time: <date time>\nMake Flags: NAME=value ..."
extern const char* const buildTimeText;
// "NAME=value NAME=value ..." in alphabetical order, one line.
extern const char* const buildFlagsText;

const char* getVersionText();
const char* getBuildFlagsText();

#endif
