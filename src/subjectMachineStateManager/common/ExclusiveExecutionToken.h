// The token of exclusive execution (mode 1): only its owner runs subject code. Waiters sleep
// on a condition variable in 20 ms slices; from a waiter's second time-out on, the owner is
// prodded with the interrupt signal so that it leaves generated code and lets go. A fairness
// flag, set from samples of the active threads, tells waiters to stop waiting for the owner.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_EXCLUSIVEEXECUTIONTOKEN_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_EXCLUSIVEEXECUTIONTOKEN_H

#include "utility/CondVar.h"

#include <stdint.h>

class ThreadContext;

class ExclusiveExecutionToken {
public:
    static constexpr long kWaitSliceNanoseconds = 20 * 1000 * 1000;
    // Time-outs after which an owner that still holds the token is prodded again: a prod that
    // landed where the owner could not be stepped is put off, and a loop that never calls the
    // translator would keep it put off for ever.
    static constexpr uint32_t kTimeoutsBeforeProddingAgain = 10;

    ExclusiveExecutionToken();
    // No owner, no waiters, flags clear, locks free.
    void reset();

    void acquire(ThreadContext* t);
    // Only the owner releases; a forced release (or one outside mode 1) wakes every waiter.
    void release(ThreadContext* t, bool forced);
    bool isOwner(const ThreadContext* t) const;
    uint32_t owner() const { return __atomic_load_n(&owner_, __ATOMIC_ACQUIRE); }
    uint32_t waiters() const { return __atomic_load_n(&waiters_, __ATOMIC_ACQUIRE); }
    bool fairnessRequested() const { return __atomic_load_n(&fairness_, __ATOMIC_ACQUIRE) != 0; }
    void requestFairness() { __atomic_store_n(&fairness_, 1, __ATOMIC_RELEASE); }

    // Around fork: the forking thread holds the token's words so that the child finds them
    // consistent (a thread that owns the token already holds the token word).
    void lockForFork(ThreadContext* t);
    void unlockAfterFork(ThreadContext* t);
    uint32_t* tokenLockWord() { return &tokenWord_; }
    uint32_t* waitLockWord() { return &waitLock_; }

    // Prods the owner (tkill with the interrupt signal); a seam for tests. Answers 0 or -errno.
    long (*prodOwner)(uint32_t tid);
    // One sample of the active threads (the fairness flag's source); a seam for tests.
    bool (*sampleThreads)();

private:
    void lockWaitLockAsStopped(ThreadContext* t);
    bool tryTake(ThreadContext* t);
    void waitForToken(ThreadContext* t, bool countsAsBlocked);
    void prodOwnerAgainIfStuck();

    // Holds the owner's thread id while the token is taken (0 free). Not a SpinLock: the owner
    // runs subject code with its signals live.
    uint32_t tokenWord_;
    uint32_t owner_;
    uint32_t waitLock_;
    CondVar condition_;
    uint32_t waiters_;
    uint8_t interruptSent_;
    // The owner the last prod went to, and the time-outs of waiters since then.
    uint32_t proddedOwner_;
    uint32_t timeoutsSinceProd_;
    uint8_t fairness_;
    uint32_t timedOutWaiters_;
    uint32_t spins_;
    uint32_t acquisitions_;
    // The token word as the forking thread found it.
    bool forkTookToken_;
};

extern ExclusiveExecutionToken exclusiveExecutionToken;

#endif
