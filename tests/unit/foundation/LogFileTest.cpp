// The log destination: per-process file, shared file, standard streams and fall-backs.
#include "FoundationTestSupport.h"
#include "configuration/VersionTexts.h"
#include "errorManager/tamber/ErrorReporterTamber.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks where log text goes: to a new file per process, to a shared file, to a standard stream,
// or to standard error when the file cannot be used. SetUp() gives each test a fresh directory as
// LOGFILE_PATH; the test writes from a forked child and then examines the files or the captured
// streams in the parent. Stream, path and program name are globals, so what a test sets before
// runInChild() is what the child inherits. The log opens at the first write, so each child starts
// with it unopened.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetLog(LOG_TO_PROCESS_FILE, true);
        setSubjectProgramPathForLog("/opt/programs/prog");
        savedPath_ = LOGFILE_PATH;
        // This points into the string held by directory, so it is valid just as long as that
        // member lives; TearDown() puts the old pointer back before the fixture is destroyed.
        LOGFILE_PATH = const_cast<char*>(directory.path().c_str());
    }
    // The switch's own default text goes back, so that its handler never frees a test's text.
    void TearDown() override { LOGFILE_PATH = savedPath_; }

    // The counter is the last part of the name, as in heliart.log.prog.1234.0; "prog" is the last
    // component of the program path set in SetUp().
    std::string processLogName(int pid, int counter) const
    {
        return directory.file("heliart.log.prog." + std::to_string(pid) + "." +
                              std::to_string(counter));
    }

    TemporaryDirectory directory;
    char* savedPath_;
};

void warn(const char* text)
{
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "%s", text);
}

} // namespace

TEST_F(LogFileTest, PerProcessLogSkipsExistingNamesAndStartsWithTheHeader)
{
    std::string dir = directory.path();
    ChildResult child = runInChild([dir] {
        // Counters 0 to 4 are taken beforehand, and this must happen in the child because the
        // names hold its process id. The log must then be file 5.
        for (int counter = 0; counter < 5; ++counter) {
            std::string name = dir + "/heliart.log.prog." + std::to_string(getpid()) + "." +
                               std::to_string(counter);
            close(open(name.c_str(), O_CREAT | O_WRONLY, 0644));
        }
        warn("first line");
        printf("%d %d", (int)getpid(), logFileHandler.descriptor);
    });
    ASSERT_EQ(child.status, 0) << child.err;
    int pid = 0;
    int fd = 0;
    sscanf(child.out.c_str(), "%d %d", &pid, &fd);
    std::string name = processLogName(pid, 5);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(fd, 2) << "the log descriptor is moved high";

    std::string text = readWholeFile(name);
    std::string start = "[Start of log (to fd " + std::to_string(fd) + "): ]\n" +
                        std::string(versionText) + "\n" + buildTimeText +
                        "\n--------------\nLog Created at: ";
    EXPECT_EQ(text.compare(0, start.size(), start), 0) << text.substr(0, 300);
    EXPECT_NE(text.find("--------------\n"), std::string::npos);
    size_t end = text.find("END_HEADER\n\n");
    ASSERT_NE(end, std::string::npos);
    char line[64];
    snprintf(line, sizeof line, "heliart Warning:[PID:%05d]:first line\n", pid);
    // END_HEADER and its two newlines make 12 characters. Comparing everything after them proves
    // that the warning is the only text below the header.
    EXPECT_EQ(text.substr(end + 12), line);
}

TEST_F(LogFileTest, HeaderListsTheEnvironment)
{
    setenv("HELIART_TEST_MARKER", "present", 1);
    ChildResult child = runInChild([] {
        warn("x");
        printf("%s", logFileHandler.fileName);
    });
    unsetenv("HELIART_TEST_MARKER");
    std::string text = readWholeFile(child.out);
    size_t end = text.find("END_HEADER");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(text.substr(0, end).find("\nHELIART_TEST_MARKER=present\n"), std::string::npos);
}

// A header line is one write of at most 1024 bytes: a longer variable is cut with "[TRUNC]".
TEST_F(LogFileTest, HeaderCutsAnOverlongVariableAtTheWriteLimit)
{
    const std::string name = "HELIART_TEST_LONG=";
    // The newline counts: an entry of 1022 makes a line of 1023 and fits, while one of 1023 would
    // make 1024 and is cut. A cut line keeps 1016 characters, and the 8 of the marker with its
    // newline bring it to 1024.
    const struct {
        size_t entryLength; // name=value, without the newline
        bool cut;
    } cases[] = {{1022, false}, {1023, true}, {1100, true}};
    for (const auto& c : cases) {
        const std::string value(c.entryLength - name.size(), 'v');
        setenv("HELIART_TEST_LONG", value.c_str(), 1);
        ChildResult child = runInChild([] {
            warn("x");
            printf("%s", logFileHandler.fileName);
        });
        unsetenv("HELIART_TEST_LONG");
        std::string text = readWholeFile(child.out);
        const std::string line = name + value + "\n";
        const std::string expected = c.cut ? line.substr(0, 1016) + "[TRUNC]\n" : line;
        const size_t at = text.find("\n" + name);
        ASSERT_NE(at, std::string::npos) << c.entryLength;
        EXPECT_EQ(expected, text.substr(at + 1, expected.size())) << c.entryLength;
        EXPECT_NE(text.find("END_HEADER", at + 1 + expected.size()), std::string::npos);
    }
}

TEST_F(LogFileTest, UnwritableDirectoryFallsBackToStandardErrorWithTheNotice)
{
    LOGFILE_PATH = const_cast<char*>("/nonexistent/heliart/log");
    ChildResult child = runInChild([] {
        logFileHandler.printf("%s", "line one\n");
        logFileHandler.printf("%s", "line two\n");
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "[heliart] [Error: 0015] Cannot write to specified log directory "
                         "'/nonexistent/heliart/log'. Please check the permissions on the "
                         "directory.\nline one\nline two\n");
}

// The warning's text and the notice are both absent here. The failed open is already settled when
// the second write comes, so that line goes to standard error without a notice.
TEST_F(LogFileTest, AWarningThatFailsToOpenTheLogIsDroppedSilently)
{
    LOGFILE_PATH = const_cast<char*>("/nonexistent/heliart/log");
    ChildResult child = runInChild([] {
        warn("dropped");
        logFileHandler.printf("%s", "kept\n");
    });
    EXPECT_EQ(child.err, "kept\n") << "the failure was the warning's to report, not this line's";
}

// Without a program path the file name cannot be formed, so the first write reports that and falls
// back. Setting the path later does not reopen the log: the second line stays on standard error
// too.
TEST_F(LogFileTest, ReportBeforeTheSubjectProgramExistsStaysOnStandardError)
{
    setSubjectProgramPathForLog(nullptr);
    std::string dir = directory.path();
    ChildResult child = runInChild([] {
        logFileHandler.printf("early\n");
        setSubjectProgramPathForLog("/opt/programs/prog");
        logFileHandler.printf("later\n");
    });
    EXPECT_EQ(child.err, "[heliart] [Error: 0016] Cannot open logfile. Unexpected error occurred "
                         "whilst initialising heliart. Please contact Orvane support.\nearly\nlater\n");
}

TEST_F(LogFileTest, EmptyLogPathSendsEverythingToStandardErrorSilently)
{
    LOGFILE_PATH = const_cast<char*>("");
    for (uint32_t stream : {LOG_TO_PROCESS_FILE, LOG_TO_SHARED_FILE}) {
        LOGFILE_STREAM = stream;
        ChildResult child = runInChild([] { logFileHandler.printf("only\n"); });
        EXPECT_EQ(child.err, "only\n");
    }
}

TEST_F(LogFileTest, StandardStreamsGetNoHeader)
{
    LOGFILE_STREAM = LOG_TO_STDOUT;
    ChildResult child = runInChild([] { logFileHandler.printf("to stdout\n"); });
    EXPECT_EQ(child.out, "to stdout\n");
    EXPECT_EQ(child.err, "");
}

TEST_F(LogFileTest, SharedLogIsAppendedWithoutHeader)
{
    LOGFILE_STREAM = LOG_TO_SHARED_FILE;
    std::string shared = directory.file("heliart.log");
    writeWholeFile(shared, "earlier\n");
    ChildResult child = runInChild([] { logFileHandler.printf("appended\n"); });
    EXPECT_EQ(child.err, "");
    EXPECT_EQ(readWholeFile(shared), "earlier\nappended\n");
}

TEST_F(LogFileTest, SharedLogCreatedWithMode0644)
{
    LOGFILE_STREAM = LOG_TO_SHARED_FILE;
    // The child inherits this mask, so the expected mode does not depend on the one the tests were
    // started with.
    umask(022);
    ChildResult child = runInChild([] { logFileHandler.printf("new\n"); });
    struct stat st;
    ASSERT_EQ(stat(directory.file("heliart.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(readWholeFile(directory.file("heliart.log")), "new\n");
}

TEST_F(LogFileTest, SharedLogThatIsASymbolicLinkIsRefused)
{
    LOGFILE_STREAM = LOG_TO_SHARED_FILE;
    std::string victim = directory.file("victim");
    writeWholeFile(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), directory.file("heliart.log").c_str()), 0);
    // Error 40 is ELOOP on Linux, which open() with O_NOFOLLOW gives for a symbolic link. The
    // target must stay unchanged, and the line itself still reaches standard error.
    std::string expected = "[heliart] cannot open logfile " + directory.file("heliart.log") +
                           " - error 'Too many levels of symbolic links',40.\nline\n";
    ChildResult child = runInChild([] { logFileHandler.printf("line\n"); });
    EXPECT_EQ(child.err, expected);
    EXPECT_EQ(readWholeFile(victim), "precious\n");
}

TEST_F(LogFileTest, SharedLogThatIsAFifoIsRefusedWithoutBlocking)
{
    LOGFILE_STREAM = LOG_TO_SHARED_FILE;
    ASSERT_EQ(mkfifo(directory.file("heliart.log").c_str(), 0666), 0);
    // A plain open for writing waits until a FIFO has a reader, and there is none. If the child
    // hung, the 20-second alarm would kill it and the status would be -14 instead of 0.
    ChildResult child = runInChild([] { logFileHandler.printf("line\n"); }, 20);
    EXPECT_EQ(child.status, 0);
    EXPECT_NE(child.err.find("[heliart] cannot open logfile "), std::string::npos) << child.err;
    EXPECT_NE(child.err.find("line\n"), std::string::npos);
}

TEST_F(LogFileTest, SharedLogOwnedBySomeoneElseIsRefused)
{
    // Only a privileged process can give a file away. The same privilege would let the child write
    // to it, so the refusal must come from a check of the owner, not from the file mode.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    LOGFILE_STREAM = LOG_TO_SHARED_FILE;
    std::string shared = directory.file("heliart.log");
    writeWholeFile(shared, "theirs\n");
    ASSERT_EQ(chown(shared.c_str(), 4321, 4321), 0);
    ChildResult child = runInChild([] { logFileHandler.printf("line\n"); });
    EXPECT_EQ(child.err, "[heliart] cannot open logfile " + shared +
                             " - error 'Operation not permitted',1.\nline\n");
    EXPECT_EQ(readWholeFile(shared), "theirs\n");
}

TEST_F(LogFileTest, ThreadsThatWriteFirstAtOnceShareOneLogFile)
{
    // Each round is a fresh process whose six threads race to open the log: a thread that
    // takes the descriptor before the opener has moved it and written the header loses its
    // line, so the race is run a few times.
    for (int round = 0; round < 6; ++round) {
        std::string dir = directory.path();
        ChildResult child = runInChild([] {
            auto writer = [](void* argument) -> void* {
                logFileHandler.printf("writer %ld\n", (long)argument);
                return nullptr;
            };
            pthread_t threads[6];
            for (long i = 0; i < 6; ++i)
                pthread_create(&threads[i], nullptr, writer, (void*)i);
            for (pthread_t thread : threads)
                pthread_join(thread, nullptr);
            printf("%s", logFileHandler.fileName);
        });
        EXPECT_EQ(child.status, 0) << child.err;
        // ls counts the files in the directory: two threads that both opened a log would leave
        // two. The unlink() at the end of each round keeps the count valid for the next.
        EXPECT_EQ(system(("test $(ls " + dir + " | wc -l) -eq 1").c_str()), 0) << "one log file";
        std::string text = readWholeFile(child.out);
        size_t body = text.find("END_HEADER\n\n");
        ASSERT_NE(body, std::string::npos);
        // The search starts below the header, and each writer's line must be there, in whatever
        // order the threads came.
        for (long i = 0; i < 6; ++i)
            EXPECT_NE(text.find("writer " + std::to_string(i) + "\n", body), std::string::npos)
                << "round " << round << ", writer " << i;
        ASSERT_EQ(unlink(child.out.c_str()), 0);
    }
}

TEST_F(LogFileTest, PrintWritesTextVerbatim)
{
    LOGFILE_STREAM = LOG_TO_STDERR;
    // print() takes no format, so %s and %d must come out as they are.
    ChildResult child = runInChild([] { logFileHandler.print("100%s %d\n"); });
    EXPECT_EQ(child.err, "100%s %d\n");
}
