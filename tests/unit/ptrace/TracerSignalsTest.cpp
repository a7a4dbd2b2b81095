// The tracer's host signals: SIGCHLD of a host stop of its tracee is the ptrace emulation's, and
// signal 63 only cuts a wait for its tracees short.
#include "PtraceTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>

namespace {

// Calls the two signal prefilters directly with hand-built siginfo_t records instead of raising
// signals. The fixture gives a thread context a PtraceStatus with one traced child, and
// HostFormFixture supplies a prepared wait result and records the host calls made. A swallowed
// stop must show both in the response and in the last recorded call.
constexpr pid_t kTracee = 4321;

siginfo_t childSignal(int code, pid_t pid)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGCHLD;
    info.si_code = code;
    info.si_pid = pid;
    return info;
}

class TracerSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        status_.addTracedChild(kTracee, kTracee);
        thread_.ptraceStatus = &status_;
    }
    // The status belongs to the fixture, so the thread's pointer is cleared before either member
    // is destroyed.
    void TearDown() override { thread_.ptraceStatus = nullptr; }
    PtraceStatus status_;
    ThreadContext thread_{false};
};

struct ChildSignalCase {
    const char* name;
    int code;
    pid_t pid;
    HandleResponse response;
};

TEST_F(TracerSignals, AHostStopOfATraceeIsSwallowedAndContinued)
{
    const ChildSignalCase cases[] = {
        {"a tracee's host stop", CLD_TRAPPED, kTracee, HANDLE_RETURN},
        {"another child's trap", CLD_TRAPPED, kTracee + 1, HANDLE_PASS_ON},
        {"a tracee's exit", CLD_EXITED, kTracee, HANDLE_PASS_ON},
        {"a report's SIGCHLD from the listener", SI_TKILL, kTracee, HANDLE_PASS_ON},
    };
    for (const ChildSignalCase& c : cases) {
        HostFormFixture form;
        // A stop status: 0x7f in the low byte, the signal in the next. Every case gets one, so a
        // case that passes on does so because of its code or pid.
        form.calls.waits.push_back({kTracee, (SIGUSR1 << 8) | 0x7f, 0});
        siginfo_t info = childSignal(c.code, c.pid);
        EXPECT_EQ(Fuse::tracedChildStopPrefilter(&info, nullptr, &thread_), c.response) << c.name;
        // The empty check must come first, as back() on an empty vector is undefined.
        const bool continued =
            !form.calls.calls.empty() &&
            form.calls.calls.back() == "ptrace " + std::to_string(PTRACE_CONT) + " " +
                                           std::to_string(kTracee) + " 0x0 " +
                                           std::to_string(SIGUSR1);
        EXPECT_EQ(continued, c.response == HANDLE_RETURN) << c.name;
    }
}

// A tracee's report is the listener's prod.
TEST_F(TracerSignals, TheInterruptSignalIsSettledWhileTheTracerWaits)
{
    siginfo_t info;
    HostSignals::makeInterruptProd(&info);
    // Puts the tracer inside its host wait, the state in which the prod must be settled here.
    status_.inHostWait = 1;
    EXPECT_EQ(Fuse::wakeupSignalPrefilter(&info, nullptr, &thread_), HANDLE_RETURN);
}

} // namespace
