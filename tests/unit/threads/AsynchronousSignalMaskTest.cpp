// The mask that keeps asynchronous signals out of an indivisible sequence.
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

sigset_t currentMask()
{
    sigset_t mask;
    // With a null new set the first argument is ignored, so this only reads the calling thread's
    // mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

TEST(AsynchronousSignalMask, BlocksAllButTheFaultsAndRestoresThePreviousMask)
{
    sigset_t before;
    sigemptyset(&before);
    // One signal blocked and SIGUSR1 left open, so a restore can be told from a mask merely
    // emptied or filled.
    sigaddset(&before, SIGUSR2);
    sigset_t original;
    pthread_sigmask(SIG_SETMASK, &before, &original);

    sigset_t saved;
    blockAsynchronousSignals(&saved);
    const sigset_t during = currentMask();
    // A fault raised by the thread's own instruction while blocked would kill the process instead
    // of reaching its handler.
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
        EXPECT_EQ(0, sigismember(&during, signo)) << signo;
    for (int signo : {SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGINT, SIGRTMIN})
        EXPECT_EQ(1, sigismember(&during, signo)) << signo;

    // The saved mask is the one before, for the caller's restore.
    EXPECT_EQ(1, sigismember(&saved, SIGUSR2));
    EXPECT_EQ(0, sigismember(&saved, SIGUSR1));
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    const sigset_t after = currentMask();
    EXPECT_EQ(1, sigismember(&after, SIGUSR2));
    EXPECT_EQ(0, sigismember(&after, SIGUSR1));
    // EXPECT failures don't return early, so later tests on this thread still get their mask back.
    pthread_sigmask(SIG_SETMASK, &original, nullptr);
}

}  // namespace
