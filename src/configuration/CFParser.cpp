// The configuration file reader.
#include "configuration/CFParser.h"

#include "configuration/SubjectDebugManager.h"
#include "configuration/VellocConfig.h"
#include "utility/ReportHooks.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// The path is kept as a pointer, not copied, so the caller's string must outlive the parser.
CFParser::CFParser(const char* path, AbstractConfig* registry)
    : file_(nullptr), path_(path), includingParser_(nullptr), endFlag_(false),
      registry_(registry), lineNumber_(0), device_(0), inode_(0), lineOverlong_(false)
{
    line_[0] = '\0';
}

// Walks from the innermost file outwards. Callers pass false where no line is to blame, as when
// the file could not be opened.
void CFParser::printErrorContext(bool withLine)
{
    if (withLine)
        reportThroughHooks(SEVERITY_WARNING, "CFParser::printErrorContext:On line %d of %s,\n",
                           lineNumber_, path_);
    for (CFParser* parser = includingParser_; parser != nullptr; parser = parser->includingParser_)
        reportThroughHooks(SEVERITY_WARNING, "CFParser::printErrorContext:\tincluded from %s\n",
                           parser->path_);
}

void CFParser::reportCannotOpen(const char* path)
{
    printErrorContext(false);
    reportThroughHooks(SEVERITY_ERROR, "CFParser::parseConfigFile:Can't open config file '%s'",
                       path);
    // Relies on a SEVERITY_ERROR report not returning; if one did, behaviour from here on would be
    // undefined.
    __builtin_unreachable();
}

bool CFParser::isInIncludeChain(dev_t device, ino_t inode) const
{
    // Compares device and inode rather than paths, so a link or another spelling of the same path
    // is still recognised.
    for (const CFParser* parser = this; parser != nullptr; parser = parser->includingParser_) {
        if (parser->device_ == device && parser->inode_ == inode)
            return true;
    }
    return false;
}

// Reads the next line into line_ (without its newline); false once the file is exhausted. A
// line longer than the buffer is read to its end and marked overlong: its tail must not pass
// for a line of its own (the tail of a long comment would otherwise become a setting).
bool CFParser::readLine()
{
    lineOverlong_ = false;
    // fgets gets kLineSize - 1 and so stores at most 16382 characters, the length tested below for
    // a full buffer.
    if (fgets(line_, kLineSize - 1, file_) == nullptr) {
        line_[0] = '\0';
        endFlag_ = true;
        return false;
    }
    char* newline = strchr(line_, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    } else if (strlen(line_) == size_t(kLineSize - 2)) {
        // A line of exactly 16382 characters has only its newline left, which ends the loop at
        // once and leaves the line valid. One more character marks it overlong.
        int c;
        while ((c = fgetc(file_)) != EOF && c != '\n')
            lineOverlong_ = true;
    }
    // Looks one character ahead so that endFlag_ is set together with the last line, and a final
    // newline does not yield an extra empty line.
    int next = fgetc(file_);
    if (next == EOF)
        endFlag_ = true;
    else
        ungetc(next, file_);
    return true;
}

// Leading blanks skipped, "#" to the end cut off, trailing blanks removed.
static char* stripCommentAndBlanks(char* line)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    // The comment goes before the trailing blanks, so that "A = 1  # x" ends as "A = 1". The
    // result points into the caller's buffer.
    char* comment = strchr(line, '#');
    if (comment != nullptr)
        *comment = '\0';
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t'))
        line[--length] = '\0';
    return line;
}

void CFParser::findNameAndValue(char* line, char** name, char** value)
{
    char* equals = strchr(line, '=');
    // An equals sign in first place means an empty name and is refused too. The code below uses
    // equals unchecked, so it depends on this report not returning.
    if (equals == nullptr || equals == line) {
        printErrorContext(true);
        reportThroughHooks(SEVERITY_ERROR, "CFParser::findNameAndValue:syntax error, '%s'\n", line);
    }
    // The end of the name is only noted here and cut at the very end, so that a report about
    // quotes still gets the whole line.
    char* nameEnd = equals;
    while (nameEnd > line && nameEnd[-1] == ' ')
        --nameEnd;
    char* cursor = equals;
    // A run of equals signs counts as one: "A == 1" gives the value "1".
    while (*cursor == '=')
        ++cursor;
    while (*cursor == ' ' || *cursor == '\t')
        ++cursor;
    // Quotes keep blanks at the ends of a value, and whatever follows the closing quote is
    // dropped: A = " x " y gives " x ".
    if (*cursor == '"') {
        char* closing = strchr(cursor + 1, '"');
        if (closing == nullptr) {
            // The line is passed for translations that quote it; the text itself does not.
            static const char* kMismatched = "CFParser::findNameAndValue:mismatched \"s";
            printErrorContext(true);
            reportThroughHooks(SEVERITY_ERROR, kMismatched, line);
        }
        *closing = '\0';
        ++cursor;
    }
    *nameEnd = '\0';
    *name = line;
    *value = cursor;
}

void CFParser::includeFile(const char* value)
{
    char path[kIncludePathSize];
    const char* directoryEnd = nullptr;
    // A relative include is resolved against the directory of the including file only when that
    // file's own path is absolute; otherwise it is used as written, from the working directory.
    // From /etc/a/main.cfg, sub.cfg becomes /etc/a/sub.cfg.
    if (value[0] != '/' && path_[0] == '/')
        directoryEnd = strrchr(path_, '/');
    int directoryLength = directoryEnd != nullptr ? (int)(directoryEnd - path_) : 0;
    // Chosen by the pointer, not the length: for an including file in the root directory the
    // length is 0, yet the slash is still needed.
    const char* separator = directoryEnd != nullptr ? "/" : "";
    int length = snprintf(path, sizeof path, "%.*s%s%s", directoryLength, path_, separator, value);
    // snprintf returns the length the full path needs, so 256 or more means it was cut short.
    if (length < 0 || length >= kIncludePathSize) {
        // Too long to compose: reported with the whole path, like a file that cannot be opened.
        size_t fullSize = (size_t)directoryLength + strlen(value) + 2;
        char* full = static_cast<char*>(malloc(fullSize));
        if (full != nullptr)
            snprintf(full, fullSize, "%.*s%s%s", directoryLength, path_, separator, value);
        // This parser reads nothing; it only links into the chain so that the report lists the
        // including files.
        CFParser child(full != nullptr ? full : value, registry_);
        child.includingParser_ = this;
        child.reportCannotOpen(child.path_);
    }
    // Allocated on the heap because each parser carries a 16384-byte line buffer and includes nest
    // recursively. The child points at the local path, which lives until after the delete.
    CFParser* child = new CFParser(path, registry_);
    child->includingParser_ = this;
    child->parseConfigFile();
    delete child;
}

void CFParser::applySetting(char* name, char* value)
{
    // Names in a file may be in any case, since they are upper-cased in place before the lookup.
    for (char* c = name; *c != '\0'; ++c)
        *c = (char)toupper((unsigned char)*c);
    // A nonzero result from setSwitch hands the pair to recordSetting instead.
    if (registry_->setSwitch(name, value, CONFIG_SOURCE_FILE) != 0)
        registry_->recordSetting(name, value);
}

void CFParser::parseConfigFile()
{
    file_ = fopen(path_, "r");
    if (file_ == nullptr)
        reportCannotOpen(path_);
    struct stat st;
    if (fstat(fileno(file_), &st) == 0) {
        // A file that is already being read further up the chain would include itself for ever.
        if (includingParser_ != nullptr && includingParser_->isInIncludeChain(st.st_dev, st.st_ino)) {
            fclose(file_);
            file_ = nullptr;
            reportCannotOpen(path_);
        }
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }

    lineNumber_ = 0;
    while (!endFlag_) {
        readLine();
        // Counts blank, comment and overlong lines too, so that reported numbers match the file.
        ++lineNumber_;
        if (lineOverlong_) {
            printErrorContext(true);
            reportThroughHooks(SEVERITY_WARNING,
                               "CFParser::parseConfigFile:line longer than %d bytes ignored\n",
                               kLineSize - 2);
            continue;
        }
        char* line = stripCommentAndBlanks(line_);
        if (*line == '\0')
            continue;
        char* name;
        char* value;
        findNameAndValue(line, &name, &value);
        // Tested before applySetting changes the case, so a lower-case "include" is treated as a
        // setting. The included file is applied completely before the next line is read.
        if (strncmp(name, "INCLUDE", 7) == 0) {
            includeFile(value);
            continue;
        }
        applySetting(name, value);
    }
    // A path that opens but cannot be read (a directory) sets nothing: said, not fatal.
    if (ferror(file_)) {
        printErrorContext(false);
        reportThroughHooks(SEVERITY_WARNING,
                           "CFParser::parseConfigFile:Can't read config file '%s': %s; its "
                           "settings are not applied\n",
                           path_, strerror(errno));
    }
    fclose(file_);
    file_ = nullptr;
}

void applyEnvironmentSwitches(char** envp, ConfigSource source)
{
    static const char kPrefix[] = "HELIART_CFG_";
    const size_t prefixLength = sizeof kPrefix - 1;
    if (vellocConfig == nullptr)
        return;
    // Entries are taken in the order of the array. Unlike names from a file, these are not
    // upper-cased, and an empty value is still passed on.
    for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        if (strncmp(*entry, kPrefix, prefixLength) != 0)
            continue;
        const char* equals = strchr(*entry + prefixLength, '=');
        if (equals == nullptr)
            continue;
        // The entry stays as it is: the name is taken as a copy.
        char* name = strndup(*entry + prefixLength, (size_t)(equals - *entry) - prefixLength);
        // HELIART_CFG_FOO=1 gives the name "FOO" and the value "1"; without memory for the name,
        // just this entry is skipped.
        if (name == nullptr)
            continue;
        if (vellocConfig->setSwitch(name, equals + 1, source) != 0)
            vellocConfig->recordSetting(name, equals + 1);
        free(name);
    }
    // Comes after the loop because unsetenv can move entries of the array being walked. Programs
    // started later with this environment no longer inherit the two variables.
    if (ENABLE_GDB_STUB && !GDB_STUB_FOLLOW_FORK) {
        unsetenv("HELIART_GDB");
        unsetenv("HELIART_GDB_FOLLOW_FORK");
    }
}
