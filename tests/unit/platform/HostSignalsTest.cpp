// The probed interrupt signal is a real-time signal that the host really delivers.
#include "platform/HostSignals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t received = 0;

void onSignal(int signo)
{
    received = signo;
}

} // namespace

TEST(HostSignals, ProbedSignalIsDeliveredWhenSentWithTkill)
{
    int signo = INTERP_ONLY_SIGNAL;
    EXPECT_GT(signo, SIGRTMIN);
    EXPECT_LE(signo, HostSignals::kPreferredInterpOnlySignal);

    struct sigaction sa = {};
    struct sigaction old;
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(signo, &sa, &old));
    received = 0;
    ASSERT_EQ(0, syscall(SYS_tkill, syscall(SYS_gettid), signo));
    for (int i = 0; i < 1000 && received == 0; ++i)
        usleep(1000);
    EXPECT_EQ(signo, received);
    sigaction(signo, &old, nullptr);
}

// Only the translator's own prod is one: the same number sent by tkill, tgkill, kill or sigqueue
// is a signal like any other (the subject's own, on x86 a free number).
TEST(HostSignals, OnlyTheTranslatorsProdIsTakenForOne)
{
    const int signo = INTERP_ONLY_SIGNAL;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    sigset_t saved;
    ASSERT_EQ(0, sigprocmask(SIG_BLOCK, &one, &saved));
    const long self = syscall(SYS_gettid);
    union sigval value;
    value.sival_int = 7;
    struct Sent {
        const char* how;
        long result;
        bool prod;
    } cases[] = {
        {"prod", HostSignals::sendInterruptProd(int(self)), true},
        {"tkill", syscall(SYS_tkill, self, signo), false},
        {"tgkill", syscall(SYS_tgkill, getpid(), self, signo), false},
        {"kill", kill(getpid(), signo), false},
        {"sigqueue", sigqueue(getpid(), signo, value), false},
    };
    for (const Sent& c : cases) {
        ASSERT_EQ(0, c.result) << c.how;
        siginfo_t info;
        const timespec none = {0, 0};
        ASSERT_EQ(signo, sigtimedwait(&one, &info, &none)) << c.how;
        EXPECT_EQ(c.prod, HostSignals::isInterruptProd(&info)) << c.how;
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

TEST(HostSignals, ProbeIsStableAndLeavesNoSignalPending)
{
    int first = HostSignals::interpOnlySignal();
    EXPECT_EQ(first, HostSignals::interpOnlySignal());
    EXPECT_TRUE(HostSignals::canSendToSelf(first));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(0, sigismember(&pending, first));
}

TEST(HostSignals, SignalsAboveTheProbedOneCannotBeSent)
{
    // The probe picks the highest signal that can be sent: nothing above it up to 63 can.
    for (int s = HostSignals::interpOnlySignal() + 1; s <= 63; ++s)
        EXPECT_FALSE(HostSignals::canSendToSelf(s)) << "signal " << s;
}
