// Report lines and the log destination.
#include "FoundationTestSupport.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "utility/ReportHooks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <sstream>
#include <vector>

namespace {

// Checks the lines that ErrorReporterTamber writes: their prefix, newline and length limit, and
// whether the process goes on or ends. Each fixture test sends its reports in a forked child,
// because an error ends the process, and the parent examines the captured standard error. The
// prefix holds the child's process id, so a child whose prefix is checked prints that id on
// standard output, before the report when the report will not return. The switches and the log
// state are globals that SetUp() puts back before each test and the child inherits.
std::string linePrefix(const char* label, int pid)
{
    char prefix[64];
    snprintf(prefix, sizeof prefix, "heliart %s:[PID:%05d]:", label, pid);
    return prefix;
}

// The log file name between the quotes is empty because SetUp() clears it and logs to standard
// error.
const char kTerminationNotice[] =
    "[heliart] [Error: 0013] heliart has terminated unexpectedly. Please save the log file '' "
    "and contact Orvane support.\n\n";

class ErrorReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetLog(LOG_TO_STDERR, true);
        setSubjectProgramPathForLog("/opt/programs/prog");
    }
};

} // namespace

TEST_F(ErrorReporterTest, WarningLineOnStandardError)
{
    ChildResult child = runInChild([] {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "x %d", 7);
        fprintf(stdout, "%d", (int)getpid());
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, linePrefix("Warning", atoi(child.out.c_str())) + "x 7\n");
}

// The utilities and the configuration report through hooks that the error manager fills as
// the program starts: their lines look like any other report, and an error ends the process.
TEST_F(ErrorReporterTest, LowerFloorsReportThroughTheErrorManagerFromTheStart)
{
    // Nothing in this test fills the hooks: they must be set already when it starts.
    ASSERT_EQ(reportHooks.report, &ErrorReporterTamber::vreportError);
    ASSERT_NE(reportHooks.logText, nullptr);
    ChildResult warning = runInChild([] {
        reportThroughHooks(SEVERITY_WARNING, "low %s", "floor");
        logThroughHooks("plain %d\n", 3);
        fprintf(stdout, "%d", (int)getpid());
    });
    EXPECT_EQ(warning.status, 0);
    EXPECT_EQ(warning.err,
              linePrefix("Warning", atoi(warning.out.c_str())) + "low floor\nplain 3\n");
    ChildResult error = runInChild([] {
        reportThroughHooks(SEVERITY_ERROR, "ends %d", 1);
        fprintf(stdout, "returned");
    });
    EXPECT_EQ(error.status, 1);
    EXPECT_EQ(error.out, "");
}

TEST_F(ErrorReporterTest, WarningsAreSilentWhileSwitchedOff)
{
    SHOW_WARNINGS = false;
    ChildResult child = runInChild([] {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "x %d", 7);
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "");
}

TEST_F(ErrorReporterTest, ErrorWritesItsLineThenTheNoticeAndExitsWithOne)
{
    // Both severities carry the label "Error" and end with status 1. The id is flushed before the
    // report, since nothing after it runs.
    for (SeverityLevel severity : {SEVERITY_ERROR, SEVERITY_FATAL}) {
        ChildResult child = runInChild([severity] {
            fprintf(stdout, "%d", (int)getpid());
            fflush(stdout);
            ErrorReporterTamber::reportError(severity, ERROR_TYPE_GENERAL, "broken %s", "here");
            fprintf(stdout, "returned");
        });
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(child.err, linePrefix("Error", atoi(child.out.c_str())) + "broken here\n" +
                                 kTerminationNotice);
        EXPECT_EQ(child.out.find("returned"), std::string::npos);
    }
}

TEST_F(ErrorReporterTest, NewlineIsAddedUnlessTheFormatEndsInOne)
{
    ChildResult child = runInChild([] {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "ends\n");
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "%s", "arg\n");
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "%s", "");
        fprintf(stdout, "%d", (int)getpid());
    });
    std::string prefix = linePrefix("Warning", atoi(child.out.c_str()));
    // The decision follows the format, not the formatted text.
    EXPECT_EQ(child.err, prefix + "ends\n" + prefix + "arg\n\n" + prefix + "\n");
}

TEST_F(ErrorReporterTest, PercentSignsFromArgumentsStayLiteral)
{
    // The composed line goes out as data: a second pass through a format would read %s and %n as
    // conversions and turn %% into one sign.
    ChildResult child = runInChild([] {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "path %s",
                                         "/tmp/%s%n%d%%");
        fprintf(stdout, "%d", (int)getpid());
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, linePrefix("Warning", atoi(child.out.c_str())) + "path /tmp/%s%n%d%%\n");
}

TEST_F(ErrorReporterTest, OverlongMessageIsCutAndKeepsItsNewline)
{
    std::string huge(10000, 'q');
    ChildResult child = runInChild([&huge] {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "%s", huge.c_str());
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err.size(), 4095u);
    EXPECT_EQ(child.err.back(), '\n');
}

TEST(ComposeLineTest, NeverWritesPastTheBuffer)
{
    // With a five-digit process id the prefix from linePrefix("Warning") takes 28 characters, so
    // sizes 8 and 24 end inside the prefix, while 40 and 100 end inside the message. The message
    // of 500 characters is too long for each of them.
    for (size_t size : {8u, 24u, 40u, 100u}) {
        // The 16 extra bytes hold '#' and lie beyond the size that composeLine() is told, so a
        // write just past the end shows up as a changed byte.
        std::vector<char> buffer(size + 16, '#');
        va_list none;
        // composeLine() takes a va_list, which only a variadic function can start, so this lambda
        // wraps it and ends the list after each call.
        auto compose = [&](const char* format, ...) {
            va_start(none, format);
            size_t length = ErrorReporterTamber::composeLine(buffer.data(), size, "Warning",
                                                            format, none);
            va_end(none);
            return length;
        };
        size_t length = compose("%s", std::string(500, 'z').c_str());
        EXPECT_LT(length, size);
        EXPECT_EQ(strlen(buffer.data()), length);
        EXPECT_EQ(buffer[length - 1], '\n') << "size " << size;
        for (size_t i = size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " of a " << size << "-byte buffer";
    }
}

TEST_F(ErrorReporterTest, ErrorEndsWithOneEvenWhenTheLogWriteFails)
{
    ChildResult child = runInChild([] {
        // An open log is faked by number, so the reporter writes to a descriptor that fails with
        // EBADF, error 9. The name is set as well because the failure message quotes it.
        logFileHandler.descriptor = 900; // not open
        strcpy(logFileHandler.fileName, "/somewhere/log");
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "lost");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "[heliart] [Error: 0012] heliart cannot write to the specified log file "
                         "'/somewhere/log' (error ('Bad file descriptor', 9)).\n\n");
}

// Four threads write 200 lines each, and all 800 must come back whole. Text from another thread
// inside a line would break the prefix, the sscanf pattern or the payload, and a lost line would
// lower the count.
TEST_F(ErrorReporterTest, ConcurrentReportersNeverInterleaveInsideALine)
{
    ChildResult child = runInChild([] {
        auto writer = [](void* argument) -> void* {
            long id = (long)argument;
            for (int i = 0; i < 200; ++i)
                ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                                 "thread %ld line %d %s", id, i,
                                                 "payload-payload-payload-payload");
            return nullptr;
        };
        pthread_t threads[4];
        for (long id = 0; id < 4; ++id)
            pthread_create(&threads[id], nullptr, writer, (void*)id);
        for (pthread_t thread : threads)
            pthread_join(thread, nullptr);
        fprintf(stdout, "%d", (int)getpid());
    });
    ASSERT_EQ(child.status, 0);
    std::string prefix = linePrefix("Warning", atoi(child.out.c_str()));
    std::istringstream lines(child.err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        long id;
        int number;
        char payload[64];
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        ASSERT_EQ(sscanf(line.c_str() + prefix.size(), "thread %ld line %d %63s", &id, &number,
                         payload),
                  3)
            << line;
        EXPECT_STREQ(payload, "payload-payload-payload-payload");
        ++count;
    }
    EXPECT_EQ(count, 800);
}

namespace {

void fatalFromSignalHandler(int)
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "fatal in handler");
}

} // namespace

// The timer fires once after 20 ms, its interval being zero, while the loop reports without pause.
// The long text makes it likely that the signal lands inside a report, and the signal handler then
// reports an error of its own. The loop has no exit, so status 1 shows that the nested report
// could end the process.
TEST_F(ErrorReporterTest, FatalReportFromASignalHandlerInterruptingAReportEnds)
{
    ChildResult child = runInChild(
        [] {
            signal(SIGALRM, fatalFromSignalHandler);
            struct itimerval timer = {};
            timer.it_value.tv_usec = 20000;
            setitimer(ITIMER_REAL, &timer, nullptr);
            for (;;)
                ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                                 "busy %s", std::string(3000, 'b').c_str());
        },
        30);
    EXPECT_EQ(child.status, 1);
    // Only a search works here, because the number of busy lines before the signal varies.
    EXPECT_NE(child.err.find("fatal in handler\n"), std::string::npos);
}
