// The configuration file reader: NAME = value lines, comments, quoting and INCLUDE.
#ifndef HELIART_CONFIGURATION_CFPARSER_H
#define HELIART_CONFIGURATION_CFPARSER_H

#include "configuration/ConfigSwitch.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

class AbstractConfig;

// One parser per file; an included file gets a parser that points back to the including one.
class CFParser {
public:
    static constexpr int kLineSize = 16384;
    static constexpr int kIncludePathSize = 256;

    CFParser(const char* path, AbstractConfig* registry);
    ~CFParser() {}

    // Reads the whole file and applies every setting; files that cannot be opened and syntax
    // errors are fatal; a line too long for the buffer, or a file that opens but cannot be read
    // (a directory), is skipped with a warning.
    void parseConfigFile();
    // Splits a setting line in place into its name and value.
    void findNameAndValue(char* line, char** name, char** value);
    // The error context (as warnings): the line, then the files that included this one.
    void printErrorContext(bool withLine);

private:
    bool readLine();
    void applySetting(char* name, char* value);
    void includeFile(const char* value);
    // True when a file of the include chain (this one included) is the same file.
    bool isInIncludeChain(dev_t device, ino_t inode) const;
    [[noreturn]] void reportCannotOpen(const char* path);

    FILE* file_;
    const char* path_;
    CFParser* includingParser_;
    bool endFlag_;
    AbstractConfig* registry_;
    char line_[kLineSize];
    int32_t lineNumber_;
    dev_t device_;
    ino_t inode_;
    bool lineOverlong_;
};

// Applies the HELIART_CFG_<SWITCH>=value entries of the environment (names as they stand), as
// settings of `source` (the environment's own, unless a test program takes them as its own).
void applyEnvironmentSwitches(char** envp, ConfigSource source = CONFIG_SOURCE_ENVIRONMENT);

#endif
