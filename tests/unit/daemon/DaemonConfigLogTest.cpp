// The daemon's configuration file, its log and its error reporter.
#include "DaemonTestSupport.h"

#include "daemon/DaemonConfig.h"
#include "daemon/DaemonLog.h"
#include "daemonProtocol/DaemonPaths.h"
#include "utility/ReportHooks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the daemon's built-in settings, what a configuration file may change, and how the log
// stamps, appends, rotates and takes in reports. The fixture sends the log to a scratch file,
// replaces its clock with a variable the tests set by hand and installs the report hooks. Tests
// then write through daemonLog or the hooks and read the file back as text. Hooks and switches
// belong to the whole process, so TearDown clears them for the tests that follow.
time_t fakeNow = 100;
time_t fakeClock() { return fakeNow; }

// Resumes one character after each match, so overlapping matches count as well.
int count(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        found++;
    return found;
}

class DaemonConfigLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captureDaemonLog(scratch.file("daemon.log"));
        fakeNow = 100;
        daemonLogFile.setClock(fakeClock);
        installDaemonReportHooks();
    }
    void TearDown() override
    {
        reportHooks.report = nullptr;
        reportHooks.logText = nullptr;
        resetDaemonSwitches();
    }
    std::string log() { return readWholeFile(scratch.file("daemon.log")); }
    ScratchDirectory scratch;
};

TEST_F(DaemonConfigLogTest, WithoutAFileTheBuiltInValuesStand)
{
    loadDaemonConfig(scratch.file("no-such-config").c_str());
    EXPECT_EQ(512, PTC_STORAGE_MAX_SIZE);
    EXPECT_EQ(75, PTC_STORAGE_MAX_RATIO);
    EXPECT_TRUE(ZVD_FORK);
    EXPECT_STREQ("/opt/heliart/locale", LOCALISATION_FILES_DIR);
    // Makes sure that something was logged, so the missing "Using" line cannot be explained by a
    // log that was not written at all.
    daemonLog("marker\n");
    EXPECT_EQ(std::string::npos, log().find("Using"));
}

TEST_F(DaemonConfigLogTest, TheCacheDirectoryMovesWithTheDaemonsOtherPaths)
{
    // A test's private daemon must not share the build daemon's cache files.
    const DaemonPaths saved = daemonPaths;
    ASSERT_TRUE(makeDaemonPathsUnder("/tmp/hd-moved"));
    placeStorageWithDaemonPaths();
    EXPECT_STREQ("/tmp/hd-moved/var/opt/heliart/daemon/cache", PTC_STORAGE_PATH);
    // Runs while daemonPaths still names the moved directory, so the default path it brings back
    // must not be derived from daemonPaths.
    resetDaemonSwitches();
    daemonPaths = saved;
    EXPECT_EQ(std::string(daemonPathPrefix()) + "/var/opt/heliart/daemon/cache",
              std::string(PTC_STORAGE_PATH));
}

TEST_F(DaemonConfigLogTest, OnlyTheLocaleDirectoryCanBeSetFromTheFile)
{
    std::string path = scratch.file("config");
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    // Both other lines would change a value if they were obeyed. They are passed over silently,
    // without an error in the log.
    fputs("PTC_STORAGE_MAX_SIZE = 0\nLOCALISATION_FILES_DIR = \"/srv/locale\"\nZVD_FORK = n\n", file);
    fclose(file);
    loadDaemonConfig(path.c_str());
    EXPECT_EQ(512, PTC_STORAGE_MAX_SIZE);
    EXPECT_TRUE(ZVD_FORK);
    EXPECT_STREQ("/srv/locale", LOCALISATION_FILES_DIR);
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Using " + path + "\n"));
    EXPECT_EQ(std::string::npos, text.find("Error"));
}

TEST_F(DaemonConfigLogTest, OneTimeStampPerFiveSeconds)
{
    daemonLog("first\n");
    fakeNow = 104;
    daemonLog("second\n");
    // The stamp was written at 100. At 105 exactly five seconds have passed and no new one
    // appears; at 111 the interval is exceeded and a second one comes before "fourth".
    fakeNow = 105;
    daemonLog("third\n");
    EXPECT_EQ(1, count(log(), "1970\n"));
    fakeNow = 111;
    daemonLog("fourth\n");
    std::string text = log();
    EXPECT_EQ(2, count(text, "1970\n"));
    EXPECT_LT(text.find("first"), text.find("second"));
    EXPECT_LT(text.find("third"), text.find("fourth"));
}

TEST_F(DaemonConfigLogTest, WarningIsLoggedAndTheDaemonGoesOn)
{
    reportThroughHooks(SEVERITY_WARNING, "odd value %d", 7);
    char expected[64];
    // The pid is padded to five digits, and the line end is added by the reporter, since the
    // message has none.
    snprintf(expected, sizeof(expected), "heliart-daemon Warning:[PID:%05d]:odd value 7\n", getpid());
    EXPECT_NE(std::string::npos, log().find(expected));
}

TEST_F(DaemonConfigLogTest, ErrorIsLoggedAndEndsTheDaemon)
{
    // The call runs in a child process, as it ends the process with status 1. The child's text
    // reaches the parent through the log file they share.
    EXPECT_EXIT(reportThroughHooks(SEVERITY_ERROR, "broken %s\n", "line"),
                ::testing::ExitedWithCode(1), "");
    EXPECT_NE(std::string::npos, log().find("heliart-daemon Error:[PID:"));
    EXPECT_NE(std::string::npos, log().find("]:broken line\n"));
}

TEST_F(DaemonConfigLogTest, ExistingLogIsAppendedToNotOverwritten)
{
    std::string path = scratch.file("daemon.log");
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(7, write(descriptor, "before\n", 7));
    close(descriptor);
    daemonLog("after\n");
    std::string text = log();
    EXPECT_EQ(0u, text.find("before\n"));
    EXPECT_NE(std::string::npos, text.find("after\n"));
}

TEST_F(DaemonConfigLogTest, LargeLogIsMovedAsideAndBegunAnew)
{
    // With its line end each line has 1001 bytes, so 1100 of them make 1,101,100 bytes. That total
    // has to stay above kRotateSize, or nothing is moved aside.
    std::string line(1000, 'x');
    line += "\n";
    for (int i = 0; i < 1100; i++)
        daemonLog("%s", line.c_str());
    daemonLog("latest\n");
    struct stat current, old;
    ASSERT_EQ(0, stat(scratch.file("daemon.log").c_str(), &current));
    ASSERT_EQ(0, stat(scratch.file("daemon.log.old").c_str(), &old));
    // The old file is larger than the limit because it is moved only after it has outgrown it.
    EXPECT_GT(old.st_size, DaemonLog::kRotateSize);
    EXPECT_LT(current.st_size, DaemonLog::kRotateSize);
    EXPECT_NE(std::string::npos, log().find("latest\n"));
}

TEST_F(DaemonConfigLogTest, PlantedLinkIsNotFollowed)
{
    std::string target = scratch.file("elsewhere");
    touchFile(target);
    std::string path = scratch.file("linked.log");
    // The link's target exists and can be written, so an open that followed the link would
    // succeed.
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    captureDaemonLog(path);
    EXPECT_FALSE(daemonLogFile.open());
    EXPECT_EQ("", readWholeFile(target));
}

} // namespace
