// The futex condition variable.
#include "utility/CondVar.h"

#include "platform/HostSyscall.h"
#include "utility/MemoryBarriers.h"
#include "utility/ReportHooks.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <linux/futex.h>

// Puts waiters to sleep on a futex word and grants wake-ups through counters kept under the guard.
// A waiter raises totalSequence, a signal raises wakeupSequence, and the waiter that uses the
// grant raises wokenSequence; a broadcast levels all three and bumps broadcastSequence. futexWord
// stays equal to the low 32 bits of totalSequence + wakeupSequence, so each arrival or grant
// changes it. A wait can return 0 merely because another waiter arrived, so callers must recheck
// their condition.
static constexpr uint64_t kKernelSigsetBytes = 8;

CondVar::CondVar()
    : futexWord(0), totalSequence(0), wakeupSequence(0), wokenSequence(0), broadcastSequence(0),
      guard(0)
{
    sigfillset(&blockingMask);
}

void futexWake(uint32_t* word, int count)
{
    bool isError;
    rawHostSyscall(&isError, HOST_NR_futex, (uint64_t)word, FUTEX_WAKE, (uint64_t)count);
}

int futexWait(uint32_t* word, uint32_t expected, const struct timespec* relativeTimeout)
{
    bool isError;
    // The kernel compares the word with expected before sleeping and answers EAGAIN if it differs,
    // so a wake just before the sleep is not lost. A null timeout waits without limit.
    uint64_t result = rawHostSyscall(&isError, HOST_NR_futex, (uint64_t)word, FUTEX_WAIT,
                                     expected, (uint64_t)relativeTimeout);
    return isError ? (int)result : 0;
}

namespace {
InterruptibleFutexWait installedInterruptibleWait = nullptr;
}

void setInterruptibleFutexWait(InterruptibleFutexWait wait)
{
    installedInterruptibleWait = wait;
}

InterruptibleFutexWait interruptibleFutexWait()
{
    return installedInterruptibleWait;
}

void CondVar::signal(CondVar* cv, ThreadContext*)
{
    SimpleSpinLock::lock(&cv->guard);
    if (cv->totalSequence > cv->wakeupSequence) {
        cv->wakeupSequence++;
        cv->futexWord++;
        futexWake(&cv->futexWord, 1);
    }
    SimpleSpinLock::unlock(&cv->guard);
}

void CondVar::broadcast(CondVar* cv, ThreadContext*)
{
    SimpleSpinLock::lock(&cv->guard);
    if (cv->totalSequence <= cv->wakeupSequence) {
        SimpleSpinLock::unlock(&cv->guard);
        return;
    }
    // Keeps the word equal to the sum of both counters and surely changes it: with total 3 and
    // wakeup 1 it goes from 4 to 6.
    cv->futexWord = (uint32_t)(cv->totalSequence * 2);
    cv->wakeupSequence = cv->totalSequence;
    cv->wokenSequence = cv->totalSequence;
    cv->broadcastSequence++;
    SimpleSpinLock::unlock(&cv->guard);
    futexWake(&cv->futexWord, 2147483647);
}

static bool setHostSignalMask(const sigset_t* mask, sigset_t* old)
{
    bool isError;
    // The kernel demands the size of its own signal set, not sizeof(sigset_t), and fails the call
    // otherwise.
    rawHostSyscall(&isError, HOST_NR_rt_sigprocmask, SIG_SETMASK, (uint64_t)mask, (uint64_t)old,
                   kKernelSigsetBytes);
    return !isError;
}

int LinuxCondVar::wait(CondVar* cv, ThreadContext* t, uint32_t* mutex,
                       const struct timespec* relativeTimeout, sigset_t* savedMask,
                       bool interruptible, bool returnOnInterrupt)
{
    // Taken before the mutex is released, so a signaller that then gets the mutex cannot count the
    // waiters before this one is registered.
    SimpleSpinLock::lock(&cv->guard);
    SimpleSpinLock::unlock(mutex);
    if (savedMask != nullptr && !setHostSignalMask(savedMask, nullptr))
        reportThroughHooks(SEVERITY_ERROR, "LinuxCondVar::wait failed to restore signal mask\n");
    cv->futexWord++;
    cv->totalSequence++;
    uint32_t expected = cv->futexWord;
    uint64_t seenWakeup = cv->wakeupSequence;
    uint64_t seenBroadcast = cv->broadcastSequence;
    SimpleSpinLock::unlock(&cv->guard);

    int result;
    for (;;) {
        InterruptibleFutexWait hook = installedInterruptibleWait;
        int sleep = (interruptible && returnOnInterrupt && hook != nullptr)
                        ? hook(t, &cv->futexWord, expected, relativeTimeout)
                        : futexWait(&cv->futexWord, expected, relativeTimeout);
        SimpleSpinLock::lock(&cv->guard);
        // Checked first, so a broadcast wins over a timeout or an interrupt that came with it.
        if (cv->broadcastSequence != seenBroadcast) {
            result = 0;
            break;
        }
        if (sleep == EINTR && returnOnInterrupt) {
            result = EINTR;
            break;
        }
        if (sleep != 0 && sleep != EINTR) {
            // EAGAIN means the word moved before the sleep began, which counts as a wake-up.
            result = sleep == EAGAIN ? 0 : sleep;
            break;
        }
        // Needs a grant newer than this wait and not yet used: with seenWakeup 1, wakeup 2 and
        // woken 1 it is taken, and woken becomes 2.
        if (cv->wakeupSequence != seenWakeup && cv->wakeupSequence != cv->wokenSequence) {
            cv->wokenSequence++;
            result = sleep;
            break;
        }
        // Without the fresh value the next sleep would end at once with EAGAIN.
        expected = cv->futexWord;
        SimpleSpinLock::unlock(&cv->guard);
    }
    SimpleSpinLock::unlock(&cv->guard);

    if (savedMask != nullptr && !setHostSignalMask(&cv->blockingMask, savedMask))
        reportThroughHooks(SEVERITY_ERROR, "CondVar::wait failed to block signals");
    // Taken only after the guard is free: a signaller may hold the mutex while it waits for the
    // guard.
    SimpleSpinLock::lock(mutex);
    return result;
}
