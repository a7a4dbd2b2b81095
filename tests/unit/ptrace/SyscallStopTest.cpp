// The system-call stops of PTRACE_SYSCALL and the restart of a call that a signal stop
// interrupted. ptrace(2): at a syscall-enter-stop the tracer may change the registers and so
// the call; the thread goes on from wherever EIP then points.
#include "PtraceTestSupport.h"

#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "utility/Utility.h"

#include <signal.h>
#include <string.h>

namespace {

// Plays the tracer against a thread that halts at a system call. An entry stop blocks its caller,
// so runEntry starts it on a second thread and waits until that one is parked. The test then edits
// status_ under its mutex, clears stopped, broadcasts changed and joins the thread. Only after the
// join may result_ be read. Calls expected not to stop are made directly on the test's thread.
class SyscallStops : public TraceeFixture {
protected:
    struct EntryResult {
        uint32_t changed;
        SubjectExecutionState state;
    };
    static void* entryStop(void* argument)
    {
        SyscallStops* self = static_cast<SyscallStops*>(argument);
        // Must be filled in before the call, which gets a pointer to it and may move its address.
        self->result_.state = SubjectExecutionState(0x40, kEip);
        self->result_.changed = PtraceStops::syscallEntryStop(
            &self->status_, &self->t_.thread, &self->result_.state);
        return nullptr;
    }
    // Runs the entry stop on a thread of its own, registered under its tid.
    void runEntry(pthread_t* thread)
    {
        // Waiting for the parked state keeps the test from clearing stopped before the thread has
        // set it.
        ASSERT_EQ(pthread_create(thread, nullptr, entryStop, this), 0);
        awaitParked();
    }
    EntryResult result_{};
};

TEST_F(SyscallStops, NoStopUnlessTheTracerAskedForSystemCalls)
{
    SubjectExecutionState state(0, kEip);
    status_.traceMode = PtraceStatus::kRunFreely;
    // Called on the test's own thread: if either call did stop, nobody would be there to resume
    // it.
    EXPECT_EQ(PtraceStops::syscallEntryStop(&status_, &t_.thread, &state), 0u);
    EXPECT_EQ(PtraceStops::syscallExitStop(&status_, &t_.thread, &state), 0u);
    EXPECT_TRUE(messenger_.sent.empty()) << "no report: it never stopped";
    status_.traceMode = PtraceStatus::kStopAtSyscalls;
    // The mode still asks for stops here, so the missing tracer alone must prevent them.
    status_.tracerPid = -1;
    EXPECT_EQ(PtraceStops::syscallEntryStop(&status_, &t_.thread, &state), 0u);
    EXPECT_TRUE(messenger_.sent.empty()) << "untraced";
}

struct EntryCase {
    const char* name;
    uint32_t offset;  // user-area word the tracer writes, or 0xffffffff for none
    uint32_t value;
    // The expected return value: 1 when the thread has to go on at a different EIP, 0 when it
    // carries on in place.
    uint32_t changed;
};

TEST_F(SyscallStops, AnEntryStopReportsAndAChangedEipSendsTheThreadIntoTheRunLoop)
{
    // Offsets are in bytes and are divided by 4 to index savedUserRegs: 44 is word 11, ORIG_EAX,
    // and 48 is word 12, EIP.
    const EntryCase cases[] = {
        {"nothing changed", 0xffffffffu, 0, 0},
        {"ORIG_EAX: another call, same place", 44, 20, 0},
        {"EIP", 48, kEip + 0x40, 1},
    };
    for (const EntryCase& c : cases) {
        // The fixture's messenger lives through all the cases, so the previous report has to go
        // before counting to one.
        messenger_.sent.clear();
        status_.traceMode = PtraceStatus::kStopAtSyscalls;
        status_.traceSysGood = 1;
        pthread_t thread;
        runEntry(&thread);
        ASSERT_EQ(messenger_.sent.size(), 1u) << c.name;
        EXPECT_EQ(messenger_.sent[0].message.kind, uint32_t(PTRACE_MSG_STOP_REPORT)) << c.name;
        EXPECT_EQ(messenger_.sent[0].message.body.args.arg0, uint32_t(SIGTRAP | 0x80)) << c.name;
        // The stopping thread is not registered here: the tracer works on the status directly.
        pthread_mutex_lock(&status_.mutex);
        if (c.offset != 0xffffffffu)
            status_.savedUserRegs[c.offset / 4] = c.value;
        // Cleared under the mutex together with the broadcast, so the parked thread can't miss the
        // change between its check and its wait.
        status_.stopped = 0;
        pthread_cond_broadcast(&status_.changed);
        pthread_mutex_unlock(&status_.mutex);
        pthread_join(thread, nullptr);
        EXPECT_EQ(result_.changed, c.changed) << c.name;
        if (c.offset == 48) {
            EXPECT_EQ(result_.state.subjectAddress(), c.value) << c.name;
        }
        if (c.offset == 44) {
            EXPECT_EQ(t_.reg(REG_ORIG_EAX), c.value) << c.name << ": the call that will run";
        }
    }
}

TEST_F(SyscallStops, ASignalGivenAtTheEntryStopBecomesThePendingSignal)
{
    status_.traceMode = PtraceStatus::kStopAtSyscalls;
    // Starts from nothing pending, so the 1 found later can only come from the stop.
    t_.thread.signalPending = 0;
    pthread_t thread;
    runEntry(&thread);
    pthread_mutex_lock(&status_.mutex);
    // The tracer's choice of signal has to be in place before the thread is released, which reads
    // it on its way out.
    status_.restartSignal = SIGUSR1;
    status_.stopped = 0;
    pthread_cond_broadcast(&status_.changed);
    pthread_mutex_unlock(&status_.mutex);
    pthread_join(thread, nullptr);
    EXPECT_EQ(result_.changed, 0u);
    EXPECT_EQ(t_.thread.signalPending, 1);
    EXPECT_EQ(t_.thread.pendingSigInfo.si_signo, SIGUSR1);
    EXPECT_EQ(t_.thread.pendingSigInfo.si_code, SI_KERNEL) << "sent by the kernel";
    EXPECT_EQ(status_.signalInjected, 0) << "its delivery stops for the tracer, as Linux's does";
    t_.thread.signalPending = 0;
}

TEST_F(SyscallStops, AnInterruptedCallRunsAgainAfterTheSignalStop)
{
    SubjectExecutionState state(0, kEip);
    status_.restartSyscallPending = 1;
    status_.restartSyscallNumber = 162;  // nanosleep
    PtraceStops::restartInterruptedSyscall(&status_, &t_.thread, &state);
    EXPECT_EQ(t_.reg(REG_EAX), 162u);
    // That is -1, which Linux uses for "not in a system call".
    EXPECT_EQ(t_.reg(REG_ORIG_EAX), 0xffffffffu);
    EXPECT_EQ(state.subjectAddress(), kEip - 2) << "back onto the int 0x80";
    EXPECT_EQ(status_.restartSyscallPending, 0);
    // The flag is down by now. A second step back would give kEip - 4, inside whatever precedes
    // the two-byte int 0x80.
    PtraceStops::restartInterruptedSyscall(&status_, &t_.thread, &state);
    EXPECT_EQ(state.subjectAddress(), kEip - 2) << "only once";
}

} // namespace
