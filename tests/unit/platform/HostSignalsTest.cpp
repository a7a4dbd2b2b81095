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
