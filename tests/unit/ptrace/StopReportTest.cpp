// The report of each stop: which message goes where, and the wait status it carries with and
// without the event's option. The statuses follow ptrace(2): (SIGTRAP | PTRACE_EVENT_x << 8)
// for events, SIGTRAP | 0x80 for system-call stops under PTRACE_O_TRACESYSGOOD.
#include "PtraceTestSupport.h"

#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "utility/Utility.h"

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Runs the reporting side of a traced thread against a RecordingMessenger, so a test reads the
// messages themselves and their addressees instead of a tracer's wait result. Each case fills a
// fresh PtraceStatus, installs the messenger through setPtraceMessenger, makes one PtraceStops
// call and uninstalls it before the messenger goes out of scope. The tests of thread ends and of
// new threads also switch the process-wide host tracing to messagesOnlyTracing, and put it back to
// null at their end. Stops are checked from a table, with one tracer option at most set per row.
constexpr int32_t kTracerProcess = 4242;

// Marks a row that expects silence. It lies well outside the kinds 19 to 21 that the other rows
// expect, so it can't be mistaken for one of them.
constexpr uint32_t kNoMessage = 0xffffffffu;

// The name, event, signal and option are a row's input; kind, status and toParent are what must
// come out of report().
struct ReportCase {
    const char* name;
    uint32_t event;
    int signal;
    // A pointer to member lets a row name an option flag as plain data, and report() sets it on
    // its own status. A row can thus also name an option that the event must ignore, such as
    // traceFork for a clone.
    uint8_t PtraceStatus::*option;  // null: none is set
    uint32_t kind;                  // kNoMessage: nothing is sent
    // Expected in arg0 for kind 19 and in arg1 for kind 21. The rows with toParent leave it 0, as
    // the test doesn't compare it there.
    int32_t status;
    // True where the message must go to getppid() instead of the tracer: a new child whose option
    // is set announces itself there.
    bool toParent;
};

// ptrace(2): PTRACE_EVENT_FORK 1, VFORK 2, CLONE 3, EXEC 4, VFORK_DONE 5, EXIT 6. The fork and
// vfork events carry the new child's stop (its pid in arg0), as its announcement went to them.
const ReportCase kReports[] = {
    {"silent", 0, SIGSTOP, nullptr, kNoMessage, 0, false},
    {"syscall", 1, SIGTRAP, nullptr, 19, SIGTRAP, false},
    {"syscall with sysgood", 1, SIGTRAP, &PtraceStatus::traceSysGood, 19, SIGTRAP | 0x80, false},
    {"signal", 2, SIGUSR1, nullptr, 19, SIGUSR1, false},
    {"signal ignores sysgood", 2, SIGUSR1, &PtraceStatus::traceSysGood, 19, SIGUSR1, false},
    {"exec", 3, SIGTRAP, nullptr, 19, SIGTRAP, false},
    {"exec with option", 3, SIGTRAP, &PtraceStatus::traceExec, 19, SIGTRAP | 4 << 8, false},
    {"forked child", 4, SIGSTOP, nullptr, 19, SIGSTOP, false},
    {"forked child announces", 4, SIGSTOP, &PtraceStatus::traceFork, 20, 0, true},
    {"fork", 5, SIGTRAP, nullptr, 21, SIGTRAP, false},
    {"fork with option", 5, SIGTRAP, &PtraceStatus::traceFork, 21, SIGTRAP | 1 << 8, false},
    {"vfork", 6, SIGTRAP, nullptr, 21, SIGTRAP, false},
    {"vfork with option", 6, SIGTRAP, &PtraceStatus::traceVfork, 21, SIGTRAP | 2 << 8, false},
    {"vfork done", 7, SIGTRAP, nullptr, 19, SIGTRAP, false},
    {"vfork done with option", 7, SIGTRAP, &PtraceStatus::traceVforkDone, 19, SIGTRAP | 5 << 8,
     false},
    {"clone", 8, SIGTRAP, nullptr, 19, SIGTRAP, false},
    {"clone with option", 8, SIGTRAP, &PtraceStatus::traceClone, 19, SIGTRAP | 3 << 8, false},
    {"clone ignores fork option", 8, SIGTRAP, &PtraceStatus::traceFork, 19, SIGTRAP, false},
    {"cloned thread", 9, SIGSTOP, nullptr, 19, SIGSTOP, false},
    {"vfork child", 10, SIGSTOP, nullptr, 19, SIGSTOP, false},
    {"vfork child announces", 10, SIGSTOP, &PtraceStatus::traceVfork, 20, 0, true},
    {"vfork child ignores fork option", 10, SIGSTOP, &PtraceStatus::traceFork, 19, SIGSTOP,
     false},
    {"forked child ignores vfork option", 4, SIGSTOP, &PtraceStatus::traceVfork, 19, SIGSTOP,
     false},
    {"exit", 11, SIGTRAP, nullptr, 19, SIGTRAP, false},
    {"exit with option", 11, SIGTRAP, &PtraceStatus::traceExit, 19, SIGTRAP | 6 << 8, false},
};

// What one report of the event sends, from a thread traced by thread 77 of kTracerProcess.
std::vector<RecordingMessenger::Sent> report(uint32_t event, int signal,
                                             uint8_t PtraceStatus::*option)
{
    PtraceStatus status;
    status.tracerPid = 77;
    status.tracerProcess = kTracerProcess;
    // A value found nowhere else in the status, so that meeting it in arg0 of a kind 21 message
    // proves it was taken from eventMessage.
    status.eventMessage = 9999;
    // Applying a null member pointer is undefined, so a row without an option leaves the flags as
    // the constructor set them.
    if (option != nullptr)
        status.*option = 1;
    RecordingMessenger messenger;
    // The messenger is a local and the setter takes its address, so the pointer must be taken back
    // before this function returns.
    setPtraceMessenger(&messenger);
    // stopStatus works out the wait status from event, signal and options before notifyTracer
    // sends it. For event 3 with traceExec that is 5 | 4 << 8 = 1029; without the option it is the
    // bare SIGTRAP, 5.
    PtraceStops::notifyTracer(&status, nullptr, event, PtraceStops::stopStatus(&status, event, signal));
    setPtraceMessenger(nullptr);
    // Returned by value, so the list outlives the messenger that collected it.
    return messenger.sent;
}

TEST(StopReports, EachEventSendsItsMessageAndStatus)
{
    for (const ReportCase& c : kReports) {
        const std::vector<RecordingMessenger::Sent> sent = report(c.event, c.signal, c.option);
        if (c.kind == kNoMessage) {
            EXPECT_TRUE(sent.empty()) << c.name;
            continue;
        }
        // An assertion that ends the test, as sent[0] is read right below and must exist.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        const PtraceMessage& m = sent[0].message;
        EXPECT_EQ(m.kind, c.kind) << c.name;
        // report() runs on the test's own thread, so that thread is the sender.
        EXPECT_EQ(m.senderTid, Utility::getThreadId()) << c.name;
        // An announcement names the parent both as process and as target thread. The row has no
        // status to compare, hence the early continue.
        if (c.toParent) {
            EXPECT_EQ(sent[0].process, getppid()) << c.name;
            EXPECT_EQ(m.targetTid, getppid()) << c.name;
            continue;
        }
        EXPECT_EQ(sent[0].process, kTracerProcess) << c.name;
        EXPECT_EQ(m.targetTid, 77) << c.name;
        // Kind 21 has the new child in arg0, which moves the status to arg1; kind 19 has the
        // status in arg0.
        if (c.kind == 21) {
            EXPECT_EQ(m.body.args.arg0, 9999u) << c.name << ": the new child";
            EXPECT_EQ(int32_t(m.body.args.arg1), c.status) << c.name;
        } else {
            EXPECT_EQ(int32_t(m.body.args.arg0), c.status) << c.name;
        }
    }
}

TEST(StopReports, TheReportCarriesThisProcesssResourceUsage)
{
    const std::vector<RecordingMessenger::Sent> sent =
        report(PtraceStatus::kEventSignal, SIGSTOP, nullptr);
    ASSERT_EQ(sent.size(), 1u);
    struct rusage reported;
    // Copied out as bytes into a real rusage before its fields are read.
    memcpy(&reported, sent[0].message.rusage, sizeof reported);
    struct rusage now;
    // Read after the report on purpose: ru_maxrss is a high-water mark, so the later value can't
    // be lower than the reported one. The check for more than 0 rules out a field left empty.
    ASSERT_EQ(getrusage(RUSAGE_SELF, &now), 0);
    EXPECT_GT(reported.ru_maxrss, 0);
    EXPECT_LE(reported.ru_maxrss, now.ru_maxrss);
}

// Without host ptrace only a tracer that is the process's parent sees its end by its own wait:
// any other gets the exit report, the status as wait(2) gives it.
TEST(StopReports, AnEndIsReportedToATracerThatIsNotTheParent)
{
    struct Case {
        const char* name;
        int32_t tracerProcess;
        bool reported;
    };
    const Case cases[] = {{"another process", kTracerProcess, true},
                          {"the parent", int32_t(getppid()), false}};
    setHostTracing(messagesOnlyTracing());
    for (const Case& c : cases) {
        PtraceStatus status;
        status.tracerPid = 77;
        status.tracerProcess = c.tracerProcess;
        RecordingMessenger messenger;
        setPtraceMessenger(&messenger);
        // An exit code goes in and a wait status comes out: 0x107 keeps its low byte 7, which
        // WEXITSTATUS must give back.
        PtraceStops::reportExit(&status, nullptr, 0x107);
        setPtraceMessenger(nullptr);
        if (!c.reported) {
            EXPECT_TRUE(messenger.sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(messenger.sent.size(), 1u) << c.name;
        const PtraceMessage& m = messenger.sent[0].message;
        EXPECT_EQ(messenger.sent[0].process, kTracerProcess);
        EXPECT_EQ(m.kind, uint32_t(PTRACE_MSG_EXIT_REPORT));
        EXPECT_EQ(m.targetTid, 77);
        EXPECT_TRUE(WIFEXITED(int(m.body.args.arg0)));
        EXPECT_EQ(WEXITSTATUS(int(m.body.args.arg0)), 7) << "the low byte, as exit keeps it";
    }
    // No tracer is set on this one, so the same call must send nothing.
    PtraceStatus untraced;
    RecordingMessenger messenger;
    setPtraceMessenger(&messenger);
    PtraceStops::reportExit(&untraced, nullptr, 0);
    setPtraceMessenger(nullptr);
    EXPECT_TRUE(messenger.sent.empty()) << "an untraced thread reports to nobody";
    setHostTracing(nullptr);
}

// reportEnd is given a complete wait status, where reportExit is given an exit code. The status
// must arrive unchanged in arg0.
TEST(StopReports, ADeathBySignalReachesAParentTracerTooWhichNotesItFirst)
{
    struct Case {
        const char* name;
        int32_t tracerProcess;
        // Encoded as wait(2) does it: 3 << 8 is an exit with 3, a bare 64 is death by signal 64,
        // and SIGABRT | 0x80 (6 + 128 = 134) adds the core-dump bit.
        int waitStatus;
        bool reported;
        // Expected in arg1: the acknowledge flag is set when the tracer is the parent, and 0 for
        // another process.
        uint32_t acknowledge;
    };
    const int32_t parent = int32_t(getppid());
    const Case cases[] = {
        {"an exit, to the parent", parent, 3 << 8, false, 0},
        {"signal 64, to the parent", parent, 64, true, kPtraceEndAcknowledge},
        {"a core-dumping signal, to the parent", parent, SIGABRT | 0x80, true,
         kPtraceEndAcknowledge},
        {"signal 64, to another process", kTracerProcess, 64, true, 0},
    };
    setHostTracing(messagesOnlyTracing());
    for (const Case& c : cases) {
        PtraceStatus status;
        status.tracerPid = 77;
        status.tracerProcess = c.tracerProcess;
        RecordingMessenger messenger;
        setPtraceMessenger(&messenger);
        PtraceStops::reportEnd(&status, nullptr, c.waitStatus);
        setPtraceMessenger(nullptr);
        if (!c.reported) {
            EXPECT_TRUE(messenger.sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(messenger.sent.size(), 1u) << c.name;
        const PtraceMessage& m = messenger.sent[0].message;
        EXPECT_EQ(messenger.sent[0].process, c.tracerProcess) << c.name;
        EXPECT_EQ(m.kind, uint32_t(PTRACE_MSG_EXIT_REPORT)) << c.name;
        EXPECT_EQ(int(m.body.args.arg0), c.waitStatus) << c.name;
        EXPECT_EQ(m.body.args.arg1, c.acknowledge) << c.name;
    }
    setHostTracing(nullptr);
}

// A new traced thread announces itself to its tracer and waits for the answer. A tracer that
// has gone or does not take it ended the whole process; the kernel instead leaves the tracees
// of a tracer that ends untraced, and they run on.
TEST(StopReports, ANewTracedThreadThatItsTracerDoesNotTakeRunsOnUntraced)
{
    struct Case {
        const char* name;
        bool answers;       // the exchange came back
        uint32_t refused;   // the answer's error flag
    } cases[] = {{"no answer", false, 0}, {"a refusal", true, 1}};
    setHostTracing(messagesOnlyTracing());
    for (const Case& c : cases) {
        // Run in a child process, so that a call which ends the process shows up as a wrong exit
        // code here and doesn't take the other tests down.
        EXPECT_EXIT(
            {
                PtraceStatus status;
                status.tracerPid = 77;
                status.tracerProcess = kTracerProcess;
                struct RefusingMessenger : RecordingMessenger {
                    // A local class can't use the enclosing function's variables, so the case's
                    // value is handed over through this field.
                    uint32_t refused = 0;
                    bool exchange(ThreadContext* t, int32_t process, const PtraceMessage& message,
                                  PtraceMessage* reply, bool waitForEver) override
                    {
                        const bool answered = RecordingMessenger::exchange(t, process, message,
                                                                           reply, waitForEver);
                        // Set after the base call, so the flag stands whatever the base left in
                        // the reply. It is written in both cases; only the return value tells
                        // whether an answer came.
                        reply->errorFlag = refused;
                        return answered;
                    }
                } messenger;
                messenger.answers = c.answers;
                messenger.refused = c.refused;
                setPtraceMessenger(&messenger);
                PtraceStops::notifyParentOfTracedChild(&status, nullptr, getpid(),
                                                       Utility::getThreadId());
                setPtraceMessenger(nullptr);
                const bool asked = messenger.sent.size() == 1 &&
                                   messenger.sent[0].process == kTracerProcess &&
                                   messenger.sent[0].message.kind == PTRACE_MSG_NEW_THREAD;
                _exit(asked && status.tracerPid == -1 && status.tracerProcess == -1 ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
    setHostTracing(nullptr);
}

} // namespace
