// depwatch's reader of the configuration file and the paths it derives from it.
#ifndef HELIART_HOSTTOOLS_DEPWATCHCONFIG_H
#define HELIART_HOSTTOOLS_DEPWATCHCONFIG_H

// The file read by the functions below (the system's configuration file unless a test says).
void setDepwatchConfigPath(const char* path);
const char* depwatchConfigPath();

// The value of setting `name`, newly allocated, or null. The file is read afresh on each call,
// as the translator's parser reads it: the whole name before "=", blanks around, one pair of
// surrounding quotes removed; comment lines skipped. An empty value counts as missing.
char* getConfigOption(const char* name);
// Trims leading and trailing white space in place.
void trimConfigValue(char* value);

// Newly allocated paths: the checker, the log directory, the locale directory, the watched
// init-script directory (each from its setting, or its default).
char* getPathToChecker();
char* getPathToLogs();
char* getLocaleDir();
char* getInitddir();

#endif
