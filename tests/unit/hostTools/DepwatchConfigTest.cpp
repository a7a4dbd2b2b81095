// depwatch's reader and the paths it derives, over fixture configuration files.
#include "DaemonTestSupport.h"

#include "hostTools/DepwatchConfig.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

// Writes small configuration texts to a scratch file, points the reader at it and compares the
// checker, log and init.d paths it derives. The path is set once and the file rewritten for each
// case, so the getters must read the file afresh on every call. They return heap strings, which
// the helper copies and frees. Long lines and in-place trimming have tests of their own.
struct ReaderCase {
    const char* file;
    const char* checker;
    const char* logs;
    const char* initd;
};

// Takes ownership of the value. A null becomes "(null)", so it shows up as a failed comparison
// instead of a crash.
std::string take(char* value)
{
    std::string text = value ? value : "(null)";
    free(value);
    return text;
}

TEST(DepwatchConfig, PathsFollowTheFileOrTheirDefaults)
{
    // A root loses its trailing slash before the fixed part is added: "/usr/local/x/" gives
    // "/usr/local/x/bin/...". The log path is used as written, so "/quoted/log" gains no slash
    // although the default ends in one. An empty value or a key without "=" counts as not set, and
    // a key must match whole.
    const ReaderCase cases[] = {
        {"", "/opt/heliart/bin/dependency_checker.pl", "/var/opt/heliart/log/", "/i386/etc/init.d/"},
        {"FU_OPT_HELIART=/usr/local/x\n", "/usr/local/x/bin/dependency_checker.pl",
         "/var/opt/heliart/log/", "/i386/etc/init.d/"},
        {"FU_OPT_HELIART = /usr/local/x/  \n", "/usr/local/x/bin/dependency_checker.pl",
         "/var/opt/heliart/log/", "/i386/etc/init.d/"},
        {"# FU_OPT_SUBJECT_WORLD_ROOT = /commented\n  FU_OPT_SUBJECT_WORLD_ROOT  =  /w  \n",
         "/opt/heliart/bin/dependency_checker.pl", "/var/opt/heliart/log/", "/w/etc/init.d/"},
        {"   # LOGFILE_PATH = /hidden\nLOGFILE_PATH = \"/quoted/log\"\n",
         "/opt/heliart/bin/dependency_checker.pl", "/quoted/log", "/i386/etc/init.d/"},
        {"MY_LOGFILE_PATH = /wrong\nLOGFILE_PATH = /right\n",
         "/opt/heliart/bin/dependency_checker.pl", "/right", "/i386/etc/init.d/"},
        {"FU_OPT_HELIART =   \nLOGFILE_PATH=\n", "/opt/heliart/bin/dependency_checker.pl",
         "/var/opt/heliart/log/", "/i386/etc/init.d/"},
        {"FU_OPT_SUBJECT_WORLD_ROOT\nFU_OPT_SUBJECT_WORLD_ROOT='/single'\n",
         "/opt/heliart/bin/dependency_checker.pl", "/var/opt/heliart/log/", "/single/etc/init.d/"},
    };
    ScratchDirectory scratch;
    std::string path = scratch.file("config");
    setDepwatchConfigPath(path.c_str());
    for (const ReaderCase& c : cases) {
        // Mode "w" empties the file, so no setting of the previous case survives.
        FILE* file = fopen(path.c_str(), "w");
        fputs(c.file, file);
        fclose(file);
        EXPECT_EQ(c.checker, take(getPathToChecker())) << c.file;
        EXPECT_EQ(c.logs, take(getPathToLogs())) << c.file;
        EXPECT_EQ(c.initd, take(getInitddir())) << c.file;
    }
    // A file that cannot be opened leaves the defaults in force.
    setDepwatchConfigPath((scratch.path() + "/missing").c_str());
    EXPECT_EQ("/opt/heliart/locale/", take(getLocaleDir()));
}

// A line longer than any buffer is still one line: the tail of a long comment is no setting,
// and a long value is read whole.
TEST(DepwatchConfig, LongLinesStayWhole)
{
    ScratchDirectory scratch;
    std::string path = scratch.file("config");
    setDepwatchConfigPath(path.c_str());
    // The tail begins where a line buffer of 4096 bytes would end.
    std::string comment = "# " + std::string(4093, 'c') + "FU_OPT_HELIART=/planted\n";
    std::string longRoot = "/" + std::string(6000, 'r');
    std::string text = comment + "LOGFILE_PATH = " + longRoot + "\n";
    FILE* file = fopen(path.c_str(), "w");
    fputs(text.c_str(), file);
    fclose(file);
    EXPECT_EQ("/opt/heliart/bin/dependency_checker.pl", take(getPathToChecker()));
    std::string logs = take(getPathToLogs());
    EXPECT_EQ(longRoot.size(), logs.size());
    // Compared as a condition, so a mismatch does not print 6000 characters.
    EXPECT_TRUE(logs == longRoot);
}

TEST(DepwatchConfig, TrimmingRemovesBlanksOnBothSides)
{
    // Trimming edits the array in place. Inner blanks stay, and the newline is removed like a
    // blank.
    char text[] = " \t value with blanks \t\n";
    trimConfigValue(text);
    EXPECT_STREQ("value with blanks", text);
    // With nothing but blanks, both ends meet and the empty string is left.
    char blank[] = "   ";
    trimConfigValue(blank);
    EXPECT_STREQ("", blank);
}

} // namespace
