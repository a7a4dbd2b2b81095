// depwatch's own configuration reader.
#include "hostTools/DepwatchConfig.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef HELIART_CONFIGURATION_FILE
#define HELIART_CONFIGURATION_FILE "/etc/opt/heliart/config"
#endif

namespace {

// Looks up settings in one configuration file and builds from them the paths depwatch works with,
// falling back to a fixed path when a lookup yields nothing. Every path function ends in
// getConfigOption, which scans the file at configPath anew, so a change made through
// setDepwatchConfigPath counts from the next lookup. Returned strings are allocated and belong to
// the caller, while configPath only borrows its string, which must stay valid for later lookups.
const char* configPath = HELIART_CONFIGURATION_FILE;

// root + "/" when it lacks one + tail, or null when the root is missing.
char* pathBelowSetting(const char* setting, const char* tail)
{
    char* root = getConfigOption(setting);
    if (root == nullptr)
        return nullptr;
    size_t length = strlen(root);
    bool slash = length > 0 && root[length - 1] == '/';
    // Room for a slash, needed or not, and the NUL. Roots "/opt/x" and "/opt/x/" both give
    // "/opt/x/bin/...".
    size_t size = length + 1 + strlen(tail) + 1;
    char* path = static_cast<char*>(malloc(size));
    if (path == nullptr) {
        free(root);
        return nullptr;
    }
    snprintf(path, size, "%s%s%s", root, slash ? "" : "/", tail);
    free(root);
    return path;
}

char* copyOf(const char* text) { return strdup(text); }

} // namespace

void setDepwatchConfigPath(const char* path) { configPath = path; }
const char* depwatchConfigPath() { return configPath; }

void trimConfigValue(char* value)
{
    char* start = value;
    while (*start && isspace(static_cast<unsigned char>(*start)))
        start++;
    // Source and destination overlap, hence memmove; the extra byte carries the NUL along.
    memmove(value, start, strlen(start) + 1);
    size_t length = strlen(value);
    while (length > 0 && isspace(static_cast<unsigned char>(value[length - 1])))
        value[--length] = '\0';
}

char* getConfigOption(const char* name)
{
    FILE* file = fopen(configPath, "re");
    if (file == nullptr)
        return nullptr;
    // Lines are read whole, whatever their length: the tail of a long line (a comment's
    // included) must never be taken for a line of its own.
    char* line = nullptr;
    size_t capacity = 0;
    char* found = nullptr;
    while (found == nullptr && getline(&line, &capacity, file) >= 0) {
        char* equals = strchr(line, '=');
        if (equals == nullptr)
            continue;
        *equals = '\0';
        char* key = line;
        trimConfigValue(key);
        // Tested after trimming, so an indented "#" still marks a comment.
        if (key[0] == '#' || strcmp(key, name) != 0)
            continue;
        char* value = equals + 1;
        trimConfigValue(value);
        size_t length = strlen(value);
        // The minimum of 2 keeps a lone quote character from counting as both opening and closing
        // quote.
        if (length >= 2 && ((value[0] == '"' && value[length - 1] == '"') ||
                            (value[0] == '\'' && value[length - 1] == '\''))) {
            value[length - 1] = '\0';
            value++;
        }
        // An empty value leaves found null and the scan goes on: A="" followed by A=x gives x. The
        // copy is needed because value points into line, which is freed below.
        if (value[0] != '\0')
            found = copyOf(value);
    }
    free(line);
    fclose(file);
    return found;
}

char* getPathToChecker()
{
    char* path = pathBelowSetting("FU_OPT_HELIART", "bin/dependency_checker.pl");
    return path ? path : copyOf("/opt/heliart/bin/dependency_checker.pl");
}

char* getPathToLogs()
{
    char* path = getConfigOption("LOGFILE_PATH");
    return path ? path : copyOf("/var/opt/heliart/log/");
}

char* getLocaleDir()
{
    char* path = getConfigOption("LOCALISATION_FILES_DIR");
    return path ? path : copyOf("/opt/heliart/locale/");
}

char* getInitddir()
{
    char* path = pathBelowSetting("FU_OPT_SUBJECT_WORLD_ROOT", "etc/init.d/");
    return path ? path : copyOf("/i386/etc/init.d/");
}
