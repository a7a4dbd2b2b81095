// Version texts; their contents come from the build (see CMakeLists.txt).
#include "configuration/VersionTexts.h"

#ifndef HELIART_VERSION_LABELS
// Joins build-supplied macros into constant texts at compile time; each macro must be a string
// literal, and the fallbacks let the file compile without them.
#define HELIART_VERSION_LABELS "unknown unknown"
#endif
#ifndef HELIART_BUILD_TIME
// This is when this file was compiled, so rebuilding other files alone leaves it unchanged.
#define HELIART_BUILD_TIME __DATE__ " " __TIME__
#endif
#ifndef HELIART_MAKE_FLAGS
#define HELIART_MAKE_FLAGS ""
#endif
#ifndef HELIART_BUILD_FLAGS
#define HELIART_BUILD_FLAGS ""
#endif

const char* const versionText = "Heliart x86 to PowerPC translator version: " HELIART_VERSION_LABELS;
const char* const buildTimeText = "Build Time: " HELIART_BUILD_TIME "\nMake Flags: " HELIART_MAKE_FLAGS;
const char* const buildFlagsText = HELIART_BUILD_FLAGS;

const char* getVersionText() { return versionText; }
const char* getBuildFlagsText() { return buildFlagsText; }
