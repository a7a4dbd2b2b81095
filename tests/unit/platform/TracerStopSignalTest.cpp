// The tracer's stop request: sent to a thread of this process and taken back with the signal
// blocked, it is recognised in whichever form the host let through; SIGSEGV from elsewhere is
// not.
#include "platform/TracerStopSignal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

siginfo_t received;
volatile int receivedCount = 0;

void record(int, siginfo_t* info, void*)
{
    received = *info;
    receivedCount = receivedCount + 1;
}

// SIGSEGV is taken by a handler: qemu user mode keeps the host's SIGSEGV for itself, so a
// queued one reaches a handler but never sigtimedwait.
class TracerStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = record;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, &savedAction_);
        sigemptyset(&segv_);
        sigaddset(&segv_, SIGSEGV);
        pthread_sigmask(SIG_BLOCK, &segv_, &savedMask_);
        receivedCount = 0;
    }
    void TearDown() override
    {
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        sigaction(SIGSEGV, &savedAction_, nullptr);
    }

    // The SIGSEGV waiting for this thread, delivered as the mask opens.
    bool take(siginfo_t* info)
    {
        pthread_sigmask(SIG_UNBLOCK, &segv_, nullptr);
        pthread_sigmask(SIG_BLOCK, &segv_, nullptr);
        *info = received;
        return receivedCount == 1;
    }
    sigset_t segv_;
    sigset_t savedMask_;
    struct sigaction savedAction_;
};

TEST_F(TracerStop, SentToAThreadItIsRecognised)
{
    ASSERT_EQ(TracerStopSignal::send(getpid(), int32_t(syscall(SYS_gettid))), 0);
    siginfo_t info;
    ASSERT_TRUE(take(&info));
    EXPECT_TRUE(TracerStopSignal::matches(&info, -1)) << "from the own process";
    EXPECT_EQ(info.si_pid, getpid());
    // The form that survives qemu on both ends: a marked code reaches a qemu-run receiver as a
    // plain kill, which is no stop request.
    EXPECT_EQ(info.si_code, SI_QUEUE);
    EXPECT_EQ(info.si_value.sival_int, TracerStopSignal::kQueuedValue);
}

TEST_F(TracerStop, AQueuedSigsegvWithTheValueCountsFromTheTracerOnly)
{
    siginfo_t forged;
    memset(&forged, 0, sizeof forged);
    forged.si_signo = SIGSEGV;
    forged.si_code = SI_QUEUE;
    forged.si_pid = 1;
    forged.si_value.sival_int = TracerStopSignal::kQueuedValue;
    ASSERT_EQ(syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGSEGV, &forged), 0);
    siginfo_t info;
    ASSERT_TRUE(take(&info));
    EXPECT_FALSE(TracerStopSignal::matches(&info, -1)) << "pid 1 traces nobody here";
    EXPECT_FALSE(TracerStopSignal::matches(&info, 77));
    EXPECT_TRUE(TracerStopSignal::matches(&info, 1)) << "when pid 1 is the tracer";
}

TEST(TracerStopForms, OnlyTheTwoFormsMatch)
{
    struct Case {
        int signo;
        int code;
        int value;
        bool matches;
    } cases[] = {
        {SIGSEGV, int(TracerStopSignal::kCode), 0, true},
        {SIGSEGV, SI_QUEUE, TracerStopSignal::kQueuedValue, true},
        {SIGSEGV, SI_QUEUE, TracerStopSignal::kQueuedValue + 1, false},
        {SIGSEGV, SEGV_MAPERR, TracerStopSignal::kQueuedValue, false},
        {SIGSEGV, SI_TKILL, 0, false},
        {SIGSEGV, SI_USER, 0, false},
        {SIGBUS, int(TracerStopSignal::kCode), 0, false},
        {SIGUSR1, SI_QUEUE, TracerStopSignal::kQueuedValue, false},
    };
    for (const Case& c : cases) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = c.signo;
        info.si_code = c.code;
        info.si_pid = getpid();
        info.si_value.sival_int = c.value;
        EXPECT_EQ(TracerStopSignal::matches(&info, -1), c.matches) << c.signo << " " << c.code;
    }
    EXPECT_FALSE(TracerStopSignal::matches(nullptr, -1));
}

} // namespace
