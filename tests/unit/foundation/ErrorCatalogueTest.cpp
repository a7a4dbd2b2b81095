// The error catalogue: handlers, actions, texts and the typed reports.
#include "FoundationTestSupport.h"
#include "configuration/SubjectDebugManager.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "errorManager/tamber/ReportOutputHandlers.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

namespace {

// Each type's message handler (S standard error, W warning log, L log with
// location, P plain log, O print once) and action (X exit, N none), by type number.
const char kHandlers[] = "SWWSWSSWSSSSSSWLPLLWLLLSWSLSLLSLLLLSSLSWWWSWSSWWLLSWLLLLLLSOSLWLLLW";
// Both strings are indexed by type number, so a new type needs a letter at the same position in
// each. Type 12 reads 'S' and 'N': its text goes to standard error and the caller carries on.
const char kActions[] = "XNNXNNXNNNNXNXNNNXXNXXXXNNXXXXNXXXXNXXNXXXNXXXNNXXXNXXXXXXXNXNNXXXN";

// Gives the address to compare with the catalogue's answer. 'O' has no case of its own, so it and
// any unlisted letter come out as the print-once handler.
ReportOutputHandler* handlerFor(char kind)
{
    switch (kind) {
    case 'S':
        return &stderrOutputHandler;
    case 'W':
        return &warningLogOutputHandler;
    case 'L':
        return &logOutputHandler;
    case 'P':
        return &plainLogOutputHandler;
    default:
        return &printOnceOutputHandler;
    }
}

class ErrorCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Log output then lands on standard error, which runInChild() captures, and warnings are
        // on again after a test that switched them off.
        resetLog(LOG_TO_STDERR, true);
        setSubjectProgramPathForLog("/opt/programs/prog");
    }
};

// Located lines show the function name and line number, as 'f' Line:12, but not the file path.
const ReportState kAtF = {"src/f.cpp", "f", 12};

} // namespace

TEST_F(ErrorCatalogueTest, EveryTypeHasItsHandlerAndAction)
{
    // The loop reads both strings up to index 66, so their lengths must be right first; one letter
    // missing would shift the types after it.
    ASSERT_EQ(strlen(kHandlers), 67u);
    ASSERT_EQ(strlen(kActions), 67u);
    for (int type = 0; type < 67; ++type) {
        EXPECT_EQ(lookupReportOutputHandler(type), handlerFor(kHandlers[type])) << "type " << type;
        ReportActionHandler* expected = kActions[type] == 'X'
                                            ? static_cast<ReportActionHandler*>(&exitActionHandler)
                                            : &nullActionHandler;
        EXPECT_EQ(lookupReportActionHandler(type), expected) << "type " << type;
        EXPECT_NE(getReportMessageText(type), nullptr);
    }
}

TEST_F(ErrorCatalogueTest, NumberedMessagesCarryTheirNumbers)
{
    // Message numbers and type numbers run in different orders: message 1 is type 12, message 2 is
    // type 0. The list has no message 14.
    const struct {
        int number;
        int type;
    } numbered[] = {{1, 12}, {2, 0},  {3, 3},  {4, 6},  {5, 13}, {6, 23}, {7, 45},
                    {8, 44}, {9, 50}, {10, 60}, {11, 11}, {12, 9}, {13, 35}, {15, 8},
                    {16, 10}, {17, 25}, {18, 30}, {19, 38}};
    for (const auto& entry : numbered) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "[Error: %04d] ", entry.number);
        EXPECT_EQ(strncmp(getReportMessageText(entry.type), prefix, strlen(prefix)), 0)
            << getReportMessageText(entry.type);
    }
    EXPECT_STREQ(getReportMessageText(13),
                 "[Error: 0005] Current working directory is not visible from the x86 World root. "
                 "Please \"cd \"%s\"\" and try again.");
    EXPECT_STREQ(getReportMessageText(59), "Ioctl %p [%s] on file '%s' is not implemented");
    EXPECT_STREQ(getReportMessageText(46),
                 "Cannot not find path to x86 binary '%s'. Please check that the file exists, "
                 "the path is valid and that the permissions on the path are correct.");
}

TEST_F(ErrorCatalogueTest, UnknownTypeNumbersEndTheProcess)
{
    // 67 is the first number past the last type, 66, and -1 tries the lower end. The lookup ends
    // its process with status 1, so each one runs in a child.
    for (int type : {67, 1000, -1}) {
        ChildResult child = runInChild([type] { lookupReportActionHandler(type); });
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(child.err, "Encountered unknown report handler " + std::to_string(type) + "\n");
    }
    ChildResult child = runInChild([] { getReportMessageText(67); });
    EXPECT_EQ(child.status, 1);
}

TEST_F(ErrorCatalogueTest, DefaultCaseReachedLogsWithLocationAndEnds)
{
    ChildResult child = runInChild([] {
        // The report does not return, so the process id goes out first; the parent needs it for
        // the expected [PID:] field.
        printf("%d", (int)getpid());
        fflush(stdout);
        reportDefaultCaseReached(kAtF);
        printf("returned");
    });
    EXPECT_EQ(child.status, 1);
    char line[128];
    snprintf(line, sizeof line, "heliart Error:[PID:%05d]:'f' Line:12: Reached default case.\n",
             atoi(child.out.c_str()));
    EXPECT_EQ(child.err, std::string(line) +
                             "[heliart] [Error: 0013] heliart has terminated unexpectedly. Please "
                             "save the log file '' and contact Orvane support.\n\n");
}

TEST_F(ErrorCatalogueTest, AnOverlongLocatedLineIsCutAndKeepsItsNewline)
{
    std::string path(10000, 'p');
    ChildResult child = runInChild([&path] { reportPathTooLong(kAtF, path.c_str()); });
    EXPECT_EQ(child.status, 1);
    size_t end = child.err.find('\n');
    ASSERT_NE(end, std::string::npos);
    // The newline is byte 4095, which leaves one byte of a 4096-byte buffer for the terminating
    // null. The notice must start right after it, so the cut does not run the two together.
    EXPECT_EQ(end + 1, 4095u) << "the line fills the buffer and still ends its line";
    EXPECT_EQ(child.err.compare(end + 1, 24, "[heliart] [Error: 0013] "), 0);
}

// Action N decides the outcome here: the termination notice is written as for an exiting type, yet
// control returns and the child ends with 0. The search text starts at the closing bracket because
// the process id before it varies.
TEST_F(ErrorCatalogueTest, LogWithLocationTypesWithoutActionReturn)
{
    ChildResult child = runInChild([] {
        reportUnknownFileProblem(kAtF, "/etc/x", 3);
        printf("returned");
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "returned");
    EXPECT_NE(child.err.find("]:'f' Line:12: Unknown problem with file '/etc/x' and type '3'.\n"
                             "[heliart] [Error: 0013]"),
              std::string::npos)
        << child.err;
}

TEST_F(ErrorCatalogueTest, WarningLogTypesThatExitAreSilentWithoutWarnings)
{
    // Switches set in the parent reach the child through fork(). With warnings off the text is
    // suppressed but the exit action still runs, so the status is the only sign of the error.
    SHOW_WARNINGS = false;
    ChildResult child = runInChild([] { reportSwapModeNotConfigured(kAtF); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "");

    SHOW_WARNINGS = true;
    child = runInChild([] { reportEscapeSymlinkRename(kAtF, "/a", "/b"); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "Illegal attempt to rename escape symlink from '/a' to '/b'.\n");
}

// Repetition is judged by the finished text, not the type: the second call repeats the first and
// is dropped, while the third differs in the file name and is written. Three calls give two lines.
TEST_F(ErrorCatalogueTest, PrintOnceWritesEachDistinctTextOnce)
{
    ChildResult child = runInChild([] {
        void* request = reinterpret_cast<void*>(0x5401);
        reportUnimplementedIoctl(kAtF, request, "TCGETS", "/dev/tty");
        reportUnimplementedIoctl(kAtF, request, "TCGETS", "/dev/tty");
        reportUnimplementedIoctl(kAtF, request, "TCGETS", "/dev/ttyS0");
    });
    EXPECT_EQ(child.status, 0);
    // One line each: warnings never run together in the log.
    EXPECT_EQ(child.err, "Ioctl 0x5401 [TCGETS] on file '/dev/tty' is not implemented\n"
                         "Ioctl 0x5401 [TCGETS] on file '/dev/ttyS0' is not implemented\n");
}

TEST_F(ErrorCatalogueTest, StandardErrorTypesInformAndReturn)
{
    ChildResult child = runInChild([] {
        reportSignalReceived(kAtF, "SIGINT", 2);
        reportFixedRegisterLayoutChanged(kAtF);
        printf("returned");
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "returned");
    EXPECT_EQ(child.err, "[heliart] [Error: 0001] Process received signal SIGINT (2).\n"
                         "[heliart] The size or offset of the fixed registers, or the ARB "
                         "register, has changed. The machine code in pseudoTargetCodeFunction "
                         "must be updated to deal with this.\n\n");
}

TEST_F(ErrorCatalogueTest, StandardErrorTypesWithExitEnd)
{
    ChildResult child = runInChild([] { reportAccessDenied(kAtF, "/bin/x"); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "[heliart] [Error: 0002] Access denied for x86 binary '/bin/x'. Please "
                         "check the permissions on the file.\n");
}

TEST_F(ErrorCatalogueTest, PlainLogWritesTheMessageAsItIs)
{
    // A percent sign before a newline is no valid conversion, so this text would not survive being
    // used as a format.
    ChildResult child = runInChild([] { reportMessage(kAtF, "plain 100%\n"); });
    EXPECT_EQ(child.err, "plain 100%\n");
}

TEST_F(ErrorCatalogueTest, ReportByNumberBehavesLikeTheNamedReporter)
{
    ChildResult child = runInChild([] { reportCatalogued(12, kAtF, "SIGHUP", 1); });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "[heliart] [Error: 0001] Process received signal SIGHUP (1).\n");
}

namespace {

void fakeCrashReport()
{
    logFileHandler.printf("--- CRASH REPORT ---\n");
}

} // namespace

// Each child sets the driver and the manager for itself, and fork() keeps those changes out of the
// next one. With no manager the driver is not called; with one it runs after the error line and
// before the termination notice.
TEST_F(ErrorCatalogueTest, CrashReportRunsOnlyOnceTheDebugManagerExists)
{
    ChildResult child = runInChild([] {
        crashReportDriver = fakeCrashReport;
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "before");
    });
    EXPECT_EQ(child.err.find("CRASH REPORT"), std::string::npos);

    child = runInChild([] {
        crashReportDriver = fakeCrashReport;
        subjectDebugManager = new SubjectDebugManager();
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "after");
    });
    EXPECT_EQ(child.status, 1);
    size_t line = child.err.find("]:after\n");
    size_t report = child.err.find("--- CRASH REPORT ---\n");
    size_t notice = child.err.find("[Error: 0013]");
    // find() gives npos, the largest size_t, for a missing text, so presence is checked before the
    // order; a missing notice would otherwise seem to come last.
    ASSERT_NE(line, std::string::npos);
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(notice, std::string::npos);
    EXPECT_LT(line, report);
    EXPECT_LT(report, notice);

    child = runInChild([] {
        crashReportDriver = fakeCrashReport;
        subjectDebugManager = new SubjectDebugManager();
        reportInvalidCodePath(kAtF);
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_LT(child.err.find("Reached an invalid code path."), child.err.find("CRASH REPORT"));
}

TEST_F(ErrorCatalogueTest, DebugManagerRefusesTheDebuggerStub)
{
    ChildResult child = runInChild([] {
        // Set inside the child, the switch keeps its value in the parent. The constructor reports
        // and ends the process itself.
        ENABLE_GDB_STUB = true;
        new SubjectDebugManager();
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(child.err.find("SubjectDebugManager::SubjectDebugManager:GDB Stub not enabled, but "
                             "switched on, recompile with GDB_STUB=1\n"),
              std::string::npos);
}
