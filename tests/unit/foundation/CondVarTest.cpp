// The futex condition variable.
#include "FoundationTestSupport.h"
#include "utility/CondVar.h"
#include "utility/SpinLock.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace {

struct Waiter {
    CondVar* cv;
    uint32_t* mutex;
    std::atomic<int>* begun;
    std::atomic<int> result{-1};
    long timeoutSeconds = 0;
};

void* waitOnce(void* argument)
{
    Waiter* waiter = static_cast<Waiter*>(argument);
    LockTestContext t;
    SimpleSpinLock::lock(waiter->mutex);
    ++*waiter->begun;
    struct timespec timeout = {waiter->timeoutSeconds, 0};
    int result = LinuxCondVar::wait(waiter->cv, t.get(), waiter->mutex,
                                    waiter->timeoutSeconds ? &timeout : nullptr, nullptr,
                                    false, false);
    EXPECT_EQ(*waiter->mutex, 1u) << "the mutex is held again";
    SimpleSpinLock::unlock(waiter->mutex);
    waiter->result = result;
    return nullptr;
}

// Waits until `count` waiters are asleep (each has counted itself as a wait begun).
void untilWaiting(CondVar* cv, uint32_t* mutex, uint64_t count)
{
    for (;;) {
        SimpleSpinLock::lock(&cv->guard);
        bool ready = cv->totalSequence >= count;
        SimpleSpinLock::unlock(&cv->guard);
        if (ready)
            break;
        sched_yield();
    }
    // The waiter releases the guard just before sleeping; let it get there.
    SimpleSpinLock::lock(mutex);
    SimpleSpinLock::unlock(mutex);
    for (int i = 0; i < 200; ++i)
        sched_yield();
}

} // namespace

TEST(CondVarTest, SignalAndBroadcastWithoutWaitersChangeNothing)
{
    CondVar cv;
    LockTestContext t;
    CondVar::signal(&cv, t.get());
    CondVar::broadcast(&cv, t.get());
    EXPECT_EQ(cv.futexWord, 0u);
    EXPECT_EQ(cv.wakeupSequence, 0u);
    EXPECT_EQ(cv.broadcastSequence, 0u);
    EXPECT_EQ(cv.guard, 0u);
    EXPECT_EQ(t->heldLockCount, 0);
}

TEST(CondVarTest, BroadcastWakesEveryEarlierWaiter)
{
    CondVar cv;
    uint32_t mutex = 0;
    std::atomic<int> begun{0};
    Waiter waiters[3];
    pthread_t threads[3];
    for (int i = 0; i < 3; ++i) {
        waiters[i].cv = &cv;
        waiters[i].mutex = &mutex;
        waiters[i].begun = &begun;
        pthread_create(&threads[i], nullptr, waitOnce, &waiters[i]);
    }
    untilWaiting(&cv, &mutex, 3);
    LockTestContext t;
    CondVar::broadcast(&cv, t.get());
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    for (Waiter& waiter : waiters)
        EXPECT_EQ(waiter.result, 0);
    EXPECT_EQ(cv.wokenSequence, cv.totalSequence);
    EXPECT_EQ(cv.wakeupSequence, cv.totalSequence);
    EXPECT_EQ(cv.broadcastSequence, 1u);
}

TEST(CondVarTest, SignalWakesOneWaiter)
{
    CondVar cv;
    uint32_t mutex = 0;
    std::atomic<int> begun{0};
    Waiter waiters[2];
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i].cv = &cv;
        waiters[i].mutex = &mutex;
        waiters[i].begun = &begun;
        // Long enough that a loaded machine cannot let the signalled waiter time out first;
        // the other waiter spends all of it.
        waiters[i].timeoutSeconds = 3;
        // One after the other: a waiter that finds the futex word already moved on returns
        // at once (a spurious wake-up that the callers' predicate loops absorb).
        pthread_create(&threads[i], nullptr, waitOnce, &waiters[i]);
        untilWaiting(&cv, &mutex, (uint64_t)i + 1);
    }
    LockTestContext t;
    CondVar::signal(&cv, t.get());
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    int woken = 0;
    int timedOut = 0;
    for (Waiter& waiter : waiters) {
        woken += waiter.result == 0;
        timedOut += waiter.result == ETIMEDOUT;
    }
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(timedOut, 1);
}

TEST(CondVarTest, ASignalBeforeTheWaitDoesNotWakeIt)
{
    CondVar cv;
    LockTestContext t;
    uint32_t mutex = 0;
    std::atomic<int> begun{0};
    Waiter first;
    first.cv = &cv;
    first.mutex = &mutex;
    first.begun = &begun;
    first.timeoutSeconds = 30;  // it is signalled: the bound only guards a loaded machine
    pthread_t thread;
    pthread_create(&thread, nullptr, waitOnce, &first);
    untilWaiting(&cv, &mutex, 1);
    CondVar::signal(&cv, t.get());
    pthread_join(thread, nullptr);
    EXPECT_EQ(first.result, 0);

    // No waiter at the time of this signal: nothing is granted.
    CondVar::signal(&cv, t.get());
    SimpleSpinLock::lock(&mutex);
    struct timespec timeout = {0, 100 * 1000 * 1000};
    EXPECT_EQ(LinuxCondVar::wait(&cv, t.get(), &mutex, &timeout, nullptr, false, false),
              ETIMEDOUT);
    EXPECT_EQ(mutex, 1u);
}

TEST(CondVarTest, TimeOutWithAMaskReturnsWithEverySignalBlocked)
{
    CondVar cv;
    LockTestContext t;
    uint32_t mutex = 0;
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &all, &before);

    sigset_t sleepMask;
    sigemptyset(&sleepMask);
    sigaddset(&sleepMask, SIGUSR1);
    sigset_t buffer = sleepMask;
    SimpleSpinLock::lock(&mutex);
    struct timespec timeout = {0, 50 * 1000 * 1000};
    EXPECT_EQ(LinuxCondVar::wait(&cv, t.get(), &mutex, &timeout, &buffer, false, false),
              ETIMEDOUT);
    EXPECT_EQ(mutex, 1u);
    EXPECT_TRUE(sigismember(&buffer, SIGUSR1)) << "the mask in force during the sleep";
    EXPECT_FALSE(sigismember(&buffer, SIGUSR2));
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGUSR2));
    EXPECT_TRUE(sigismember(&now, SIGTERM));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The interruptible sleep itself (EINTR at once with a subject signal pending) belongs to the
// system-call layer and is tested there; here, that such a wait sleeps through the installed
// hook and ends on its EINTR without consuming a wake-up.
namespace {
uint32_t* hookedWord = nullptr;
int hookCalls = 0;
int interruptedSleep(ThreadContext*, uint32_t* word, uint32_t, const struct timespec*)
{
    hookedWord = word;
    ++hookCalls;
    return EINTR;
}
} // namespace

TEST(CondVarTest, AnInterruptibleWaitSleepsThroughTheInstalledHook)
{
    InterruptibleFutexWait saved = interruptibleFutexWait();
    setInterruptibleFutexWait(&interruptedSleep);
    CondVar cv;
    LockTestContext t;
    uint32_t mutex = 0;
    SimpleSpinLock::lock(&mutex);
    hookCalls = 0;
    EXPECT_EQ(LinuxCondVar::wait(&cv, t.get(), &mutex, nullptr, nullptr, true, true), EINTR);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(hookedWord, &cv.futexWord);
    EXPECT_EQ(mutex, 1u);
    EXPECT_EQ(cv.wokenSequence, 0u) << "no wake-up consumed";
    // A wait that does not return on an interrupt never uses it.
    struct timespec timeout = {0, 1000 * 1000};
    EXPECT_EQ(LinuxCondVar::wait(&cv, t.get(), &mutex, &timeout, nullptr, true, false),
              ETIMEDOUT);
    EXPECT_EQ(hookCalls, 1);
    setInterruptibleFutexWait(saved);
}
