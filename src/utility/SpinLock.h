// Translator locks: one 32-bit word each, taken by compare-and-swap and waited for by yielding.
#ifndef HELIART_UTILITY_SPINLOCK_H
#define HELIART_UTILITY_SPINLOCK_H

#include <stdint.h>

class ThreadContext;

// The word holds the owner's host thread id (0 = free). Taking it raises the thread's
// held-lock count, during which host signals for the thread are deferred; the release that
// brings the count back to zero replays them. Never recursive.
class SpinLock {
public:
    static void init(uint32_t* word);
    static void lock(uint32_t* word, ThreadContext* t);
    // Any thread may release (a forked child releases the parent's locks).
    static void unlock(uint32_t* word, ThreadContext* t);
    // 1 when acquired (the count stays raised), 0 when busy.
    static int tryLock(uint32_t* word, ThreadContext* t);
    // True when the word names the calling context's thread.
    static bool isHeldBy(const uint32_t* word, const ThreadContext* t);
};

// Same layout and behaviour as SpinLock, acquire and release only.
class ManagerSpinLock {
public:
    static void init(uint32_t* word);
    static void lock(uint32_t* word, ThreadContext* t);
    static void unlock(uint32_t* word, ThreadContext* t);
};

// 0 free, 1 held; no owner and no count, so usable without a ThreadContext.
class SimpleSpinLock {
public:
    static void lock(uint32_t* word);
    static int tryLock(uint32_t* word);
    // lwsync, then store 0.
    static void unlock(uint32_t* word);
};

// One acquisition attempt: true when the word went from 0 to `value`. A lost reservation is
// retried inside the attempt; it fails only when the word was seen non-zero.
bool spinLockAttempt(uint32_t* word, uint32_t value);

// Replays the deferred host signals of a thread that has just released its last lock. By
// default it calls ThreadContext::handleSignals whenever the thread layer is part of the
// program and has filled its lock hooks (only the thread layer queues signals, so without it
// there is nothing to replay); tests may put their own replay in its place.
extern void (*replayDeferredHostSignals)(ThreadContext* t);
void replayThroughThreadContext(ThreadContext* t);

#endif
