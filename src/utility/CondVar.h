// The translator's condition variable on the Linux futex call.
#ifndef HELIART_UTILITY_CONDVAR_H
#define HELIART_UTILITY_CONDVAR_H

#include <signal.h>
#include <stdint.h>
#include <time.h>

class ThreadContext;

// Sequence counters under a SimpleSpinLock guard; waiters sleep on the futex word. A waiter
// only consumes a wake-up granted after it began to wait.
class CondVar {
public:
    CondVar();

    // Wake one waiter / all waiters, if any. No system call when nobody waits.
    static void signal(CondVar* cv, ThreadContext* t);
    static void broadcast(CondVar* cv, ThreadContext* t);

    uint32_t futexWord;
    uint64_t totalSequence;
    uint64_t wakeupSequence;
    uint64_t wokenSequence;
    uint64_t broadcastSequence;
    uint32_t guard;
    // Every signal: the mask in force when a wait that swaps masks returns.
    sigset_t blockingMask;
};

class LinuxCondVar {
public:
    // The caller holds `mutex` (a lock word; it is released by storing 0 and taken back as a
    // SimpleSpinLock, so it holds 1 afterwards). With `savedMask` the caller runs with every
    // signal blocked and the buffer holds the mask for the sleep; on return it holds the mask
    // that was in force during the sleep and every signal is blocked again.
    // Returns 0, ETIMEDOUT, EINTR or another host error number.
    static int wait(CondVar* cv, ThreadContext* t, uint32_t* mutex,
                    const struct timespec* relativeTimeout, sigset_t* savedMask,
                    bool interruptible, bool returnOnInterrupt);
};

// One FUTEX_WAIT; 0 or the error number.
int futexWait(uint32_t* word, uint32_t expected, const struct timespec* relativeTimeout);
// Wakes up to `count` threads sleeping on the word.
void futexWake(uint32_t* word, int count);

// The sleep of an interruptible wait that returns on an interrupt: FUTEX_WAIT made through the
// system-call layer's interruptible host-call wrapper, which answers EINTR at once while a
// subject signal is pending for `t`. The system-call layer installs it at start-up; until then
// (and in programs without that layer) such a wait sleeps in a plain futexWait. 0 or the error
// number, as futexWait.
typedef int (*InterruptibleFutexWait)(ThreadContext* t, uint32_t* word, uint32_t expected,
                                      const struct timespec* relativeTimeout);
void setInterruptibleFutexWait(InterruptibleFutexWait wait);
InterruptibleFutexWait interruptibleFutexWait();

#endif
