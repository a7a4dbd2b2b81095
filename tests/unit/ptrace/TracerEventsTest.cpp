// The tracer's queue and its host-traced threads: which record a wait takes, what the host's
// state changes leave behind, and the attach to a thread that announced itself.
#include "PtraceTestSupport.h"

#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exercises the tracer's side: records queued in a PtraceStatus, and the host's wait results that
// are queued, swallowed or passed on. Records are heap objects that go into the queue as raw
// pointers, and a test that takes one out deletes it. The host is scripted through
// HostFormFixture: waits lists the results it will give, failRequest picks a ptrace request that
// fails, and calls logs what was asked. Thread and process get different ids, so that mixing them
// up shows.
constexpr pid_t kTracee = 4321;
constexpr pid_t kTraceeProcess = 4300;

// Builds a record for appendRequest. For an attach, pid is the thread to attach to and hostPid the
// process it belongs to, where the answer is sent.
PtraceStatus::PtraceRequest* record(uint32_t kind, int32_t pid, int32_t stop = 0,
                                    int32_t hostPid = 0)
{
    PtraceStatus::PtraceRequest* r = new PtraceStatus::PtraceRequest;
    // The fields without an argument, the rusage bytes among them, must not keep the heap's old
    // content.
    memset(r, 0, sizeof *r);
    r->kind = kind;
    r->pid = pid;
    r->stopStatus = stop;
    r->hostPid = hostPid;
    return r;
}

// Builds the host's wait status for a stop: 0x7f in the low byte, the signal above it, a ptrace
// event above that. SIGSTOP (19) gives 0x137f; SIGTRAP with PTRACE_EVENT_EXEC (4) gives 0x4057f.
int stopStatus(int signal, int event = 0)
{
    return (event << 16) | (signal << 8) | 0x7f;
}

struct SelectionCase {
    const char* name;
    pid_t waitFor;
    int32_t expectedPid;  // 0: none
};

TEST(TracerQueue, AWaitTakesTheRecordItsPidSelects)
{
    const SelectionCase cases[] = {
        {"any child takes the head", -1, 11},
        {"a pid takes its own record", 22, 22},
        {"a pid without a record takes none", 33, 0},
        {"a process-group wait takes the head, as -1 does", 0, 11},
        {"so does a wait for another group", -5, 11},
    };
    for (const SelectionCase& c : cases) {
        // A new queue for each case, since a successful take removes the record.
        PtraceStatus status;
        status.appendRequest(record(PtraceStatus::kRequestStop, 11));
        status.appendRequest(record(PtraceStatus::kRequestStop, 22));
        PtraceStatus::PtraceRequest* taken = TracerEvents::getNextPtraceRequest(&status, c.waitFor);
        EXPECT_EQ(taken != nullptr ? taken->pid : 0, c.expectedPid) << c.name;
        // The taken record belongs to the caller; where none matched, deleting null does nothing.
        delete taken;
    }
}

TEST(TracerQueue, AttachRecordsMatchEveryPid)
{
    PtraceStatus status;
    status.appendRequest(record(PtraceStatus::kRequestStop, 11));
    status.appendRequest(record(PtraceStatus::kRequestAttach, 99));
    // Neither record is for 22. The stop of 11 is passed over, while the attach behind it is taken
    // although its pid is 99.
    PtraceStatus::PtraceRequest* taken = TracerEvents::getNextPtraceRequest(&status, 22);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->kind, uint32_t(PtraceStatus::kRequestAttach));
    delete taken;
}

TEST(TracerQueue, AStopRecordBecomesAStoppedWaitStatus)
{
    PtraceStatus status;
    // The record holds only the stop signal, not a wait status. Here 5 | 0x80 = 0x85 must come out
    // as 0x857f, from which WSTOPSIG gives 0x85 again.
    PtraceStatus::PtraceRequest* r = record(PtraceStatus::kRequestStop, 11, SIGTRAP | 0x80);
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    usage.ru_maxrss = 1234;
    memcpy(r->rusage, &usage, sizeof usage);
    status.appendRequest(r);
    pid_t pid = 0;
    int wait = 0;
    struct rusage out;
    ASSERT_EQ(TracerEvents::getQueuedWaitResult(&status, nullptr, -1, &pid, &wait, &out), 1u);
    EXPECT_EQ(pid, 11);
    EXPECT_TRUE(WIFSTOPPED(wait));
    EXPECT_EQ(WSTOPSIG(wait), SIGTRAP | 0x80);
    EXPECT_EQ(out.ru_maxrss, 1234);
    // The first call used up the only record, so this one returns 0. It also passes null for the
    // usage, as a caller that wants none does.
    EXPECT_EQ(TracerEvents::getQueuedWaitResult(&status, nullptr, -1, &pid, &wait, nullptr), 0u);
}

// A tracer with one traced thread already known, kTracee of kTraceeProcess, so that host results
// for it count as tracing's own.
class TracerHostEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        setPtraceMessenger(&messenger_);
        status_.addTracedChild(kTracee, kTraceeProcess);
    }
    // The messenger is a member and is destroyed with the fixture, so the global pointer to it
    // must not stay behind.
    void TearDown() override { setPtraceMessenger(nullptr); }
    HostFormFixture form_;
    RecordingMessenger messenger_;
    PtraceStatus status_;
};

TEST_F(TracerHostEvents, AnExitIsQueuedWithItsStatusAndUsageAndTheThreadIsForgotten)
{
    // The three values are the pid, the wait status and the ru_maxrss that the host's wait will
    // report.
    form_.calls.waits.push_back({kTracee, 3 << 8, 777});  // exited with 3
    TracerEvents::pollTracedChildren(&status_, nullptr);
    // -1 stands for a thread that isn't traced. It is forgotten as soon as the exit is polled,
    // while the exit's record still waits in the queue.
    EXPECT_EQ(status_.tracedChildProcess(kTracee), -1);
    pid_t pid = 0;
    int wait = 0;
    struct rusage usage;
    ASSERT_EQ(TracerEvents::getQueuedWaitResult(&status_, nullptr, kTracee, &pid, &wait, &usage),
              1u);
    EXPECT_EQ(pid, kTracee);
    EXPECT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 3);
    EXPECT_EQ(usage.ru_maxrss, 777);
}

TEST_F(TracerHostEvents, AHostStopIsContinuedAndLeavesNoRecord)
{
    form_.calls.waits.push_back({kTracee, stopStatus(SIGSTOP), 0});
    TracerEvents::pollTracedChildren(&status_, nullptr);
    EXPECT_EQ(status_.requestQueue, nullptr);
    EXPECT_EQ(status_.tracedChildProcess(kTracee), kTraceeProcess);
    // The last host call must be a PTRACE_CONT whose data argument is SIGSEGV: the thread goes on
    // with that signal and not with the SIGSTOP it halted on.
    EXPECT_EQ(form_.calls.calls.back(),
              "ptrace " + std::to_string(PTRACE_CONT) + " " + std::to_string(kTracee) + " 0x0 " +
                  std::to_string(SIGSEGV));
}

struct ConsumeCase {
    const char* name;
    pid_t pid;
    int status;
    // 1 when tracing keeps the result to itself, 0 when the wait must hand it to the subject.
    uint32_t consumed;
    bool tracedAfter;
    size_t hostCalls;
};

TEST_F(TracerHostEvents, TheWaitsOwnHostResultsThatBelongToTracing)
{
    // 0xffff is the wait status of a continued child and 0 that of an exit with code 0. Pid 5555
    // is not traced beforehand: a plain SIGTRAP stop gets it adopted, but the same signal with
    // event bits or a SIGSTOP doesn't.
    const ConsumeCase cases[] = {
        {"a traced thread's continue goes to the subject", kTracee, 0xffff, 0, true, 0},
        {"a traced thread's host stop is continued", kTracee, stopStatus(SIGUSR1), 1, true, 1},
        {"a traced thread's exit goes to the subject", kTracee, 0, 0, false, 0},
        {"a vfork child's first trap is adopted", 5555, stopStatus(SIGTRAP), 1, true, 2},
        {"an event trap of another child is the subject's", 5555,
         stopStatus(SIGTRAP, PTRACE_EVENT_EXEC), 0, false, 0},
        {"another child's stop is the subject's", 5555, stopStatus(SIGSTOP), 0, false, 0},
    };
    for (const ConsumeCase& c : cases) {
        // Each case starts from its own status with kTracee traced, as the exit and the adoption
        // change that list.
        PtraceStatus status;
        status.addTracedChild(kTracee, kTraceeProcess);
        form_.calls.calls.clear();
        EXPECT_EQ(TracerEvents::consumeTracedChildStop(&status, nullptr, c.pid, c.status),
                  c.consumed)
            << c.name;
        EXPECT_EQ(status.tracedChildProcess(c.pid) != -1, c.tracedAfter) << c.name;
        EXPECT_EQ(form_.calls.calls.size(), c.hostCalls) << c.name;
    }
}

TEST_F(TracerHostEvents, AWaitWithAnAttachQueuedAttachesAndWaitsOn)
{
    const int32_t newThread = Utility::getThreadId();  // a live thread to attach to
    // The stop that the attach itself causes; the attach has to collect it from the host before
    // the thread counts as traced.
    form_.calls.waits.push_back({newThread, stopStatus(SIGSTOP), 0});
    // Queued ahead of the stop, so a wait for any child meets the attach first and must finish it
    // before reaching a result it can return.
    status_.appendRequest(record(PtraceStatus::kRequestAttach, newThread, 0, kTraceeProcess));
    status_.appendRequest(record(PtraceStatus::kRequestStop, kTracee, SIGSTOP));
    pid_t pid = 0;
    int wait = 0;
    ASSERT_EQ(TracerEvents::getQueuedWaitResult(&status_, nullptr, -1, &pid, &wait, nullptr), 1u);
    EXPECT_EQ(pid, kTracee) << "the wait went on to the next record";
    EXPECT_EQ(status_.tracedChildProcess(newThread), kTraceeProcess);
    ASSERT_EQ(messenger_.sent.size(), 1u);
    EXPECT_EQ(messenger_.sent[0].message.kind, uint32_t(PTRACE_MSG_ATTACHED));
    EXPECT_EQ(messenger_.sent[0].message.targetTid, newThread);
    // The confirmation goes to the process named in the record's hostPid.
    EXPECT_EQ(messenger_.sent[0].process, kTraceeProcess);
}

TEST_F(TracerHostEvents, AFailedAttachToAGoneThreadIsDropped)
{
    form_.calls.failRequest = PTRACE_ATTACH;
    form_.calls.failError = ESRCH;
    // Far above the highest thread id Linux hands out, so no such thread can exist.
    const pid_t gone = 0x7ffffff0;
    status_.appendRequest(record(PtraceStatus::kRequestAttach, gone, 0, kTraceeProcess));
    pid_t pid = 0;
    int wait = 0;
    // The dropped attach was the only record, so the wait comes back empty-handed rather than with
    // an error.
    EXPECT_EQ(TracerEvents::getQueuedWaitResult(&status_, nullptr, -1, &pid, &wait, nullptr), 0u);
    EXPECT_EQ(status_.tracedChildProcess(gone), -1);
    EXPECT_TRUE(messenger_.sent.empty());
    EXPECT_EQ(status_.requestQueue, nullptr);
}

// An attach record comes from another process's announcement: one that cannot complete (the
// host refuses the attach, or the announcing process, alive, does not take it) is dropped and
// the wait goes on.
TEST_F(TracerHostEvents, AnAttachThatCannotCompleteIsDroppedAndTheWaitGoesOn)
{
    struct Case {
        const char* name;
        int hostError;
        bool announcerAnswers;
    } cases[] = {
        {"the host refuses the attach", EPERM, true},
        {"the announcing process does not answer", 0, false},
    };
    for (const Case& c : cases) {
        const int32_t newThread = Utility::getThreadId();  // alive all along
        // No ptrace request is -1, so that value lets them all succeed.
        form_.calls.failRequest = c.hostError != 0 ? PTRACE_ATTACH : -1;
        form_.calls.failError = c.hostError;
        // A refused attach causes no stop, and a result scripted for it would be left over for the
        // next case.
        if (c.hostError == 0)
            form_.calls.waits.push_back({newThread, stopStatus(SIGSTOP), 0});
        messenger_.answers = c.announcerAnswers;
        const int32_t announcer = int32_t(getppid());  // alive, and no translator of ours
        status_.appendRequest(record(PtraceStatus::kRequestAttach, newThread, 0, announcer));
        status_.appendRequest(record(PtraceStatus::kRequestStop, kTracee, SIGSTOP));
        pid_t pid = 0;
        int wait = 0;
        ASSERT_EQ(TracerEvents::getQueuedWaitResult(&status_, nullptr, -1, &pid, &wait, nullptr),
                  1u)
            << c.name;
        EXPECT_EQ(pid, kTracee) << c.name;
        // This holds in the second case too, where the host's attach had succeeded: without the
        // announcer's answer the thread is not kept.
        EXPECT_EQ(status_.tracedChildProcess(newThread), -1) << c.name;
        EXPECT_EQ(status_.requestQueue, nullptr) << c.name;
    }
    messenger_.answers = true;
}

TEST_F(TracerHostEvents, ASuspendAttachesAndKeepsTheOtherRecordsInOrder)
{
    const int32_t newThread = Utility::getThreadId();
    form_.calls.waits.push_back({newThread, stopStatus(SIGSTOP), 0});
    status_.appendRequest(record(PtraceStatus::kRequestStop, 11, SIGSTOP));
    status_.appendRequest(record(PtraceStatus::kRequestAttach, newThread, 0, kTraceeProcess));
    status_.appendRequest(record(PtraceStatus::kRequestStop, 22, SIGSTOP));
    // Only the attach in the middle is taken out; the stops on either side must be linked up again
    // in their old order.
    TracerEvents::serviceAttachRequests(&status_, nullptr);
    EXPECT_EQ(status_.tracedChildProcess(newThread), kTraceeProcess);
    // With -1 each call takes the head, so two calls show the order. The records then belong to
    // the test, which deletes them.
    PtraceStatus::PtraceRequest* first = status_.takeRequest(-1);
    PtraceStatus::PtraceRequest* second = status_.takeRequest(-1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->pid, 11);
    EXPECT_EQ(second->pid, 22);
    EXPECT_EQ(status_.requestQueue, nullptr);
    delete first;
    delete second;
}

} // namespace
