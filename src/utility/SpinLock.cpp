// Translator spin locks on one word: reserved load, conditional store, instruction syncs.
#include "utility/SpinLock.h"

#include "utility/MemoryBarriers.h"
#include "utility/ThreadLockHooks.h"

#include <sched.h>
#include <unistd.h>

// The unit's own start-up work: the page size constants. (No stream library: the translator
// writes through descriptors, and starting the C++ streams costs every start their locales.)
[[maybe_unused]] static const long pageSize = sysconf(_SC_PAGESIZE);
[[maybe_unused]] static const long pageSizeAgain = pageSize;
[[maybe_unused]] static const long pageMask = -pageSize;

bool spinLockAttempt(uint32_t* word, uint32_t value)
{
    uint32_t seen;
    uint32_t failed;
    __asm__ __volatile__(
        "1: isync\n"
        "   lwarx   %0,0,%2\n"
        "   cmpwi   %0,0\n"
        "   li      %1,1\n"
        "   bne-    2f\n"
        "   stwcx.  %3,0,%2\n"
        "   bne-    1b\n"
        "   li      %1,0\n"
        "2: isync\n"
        : "=&r"(seen), "=&r"(failed)
        : "r"(word), "r"(value)
        : "cr0", "memory");
    (void)seen;
    return failed == 0;
}

void replayThroughThreadContext(ThreadContext* t)
{
    if (threadLockHooks.handleSignals != nullptr)
        threadLockHooks.handleSignals(t);
}

void (*replayDeferredHostSignals)(ThreadContext* t) = replayThroughThreadContext;

static inline uint32_t ownerId(const ThreadContext* t)
{
    return threadLockHooks.threadId(t);
}

static inline int32_t& heldLocks(ThreadContext* t)
{
    return *threadLockHooks.heldLockCount(t);
}

// Drops one held lock from the count the caller already has: signals queued while the thread
// held locks are replayed once it holds none. (Each hook is a call through a pointer: the
// caller asks for the count once.)
static inline void releaseOne(int32_t& held, ThreadContext* t)
{
    if (--held == 0 && threadLockHooks.hasQueuedHostSignals(t) &&
        replayDeferredHostSignals != nullptr)
        replayDeferredHostSignals(t);
}

void SpinLock::init(uint32_t* word) { *word = 0; }

void SpinLock::lock(uint32_t* word, ThreadContext* t)
{
    uint32_t id = ownerId(t);
    int32_t& held = heldLocks(t);
    held++;
    while (!spinLockAttempt(word, id)) {
        // Hold no count while yielding, so that signals queued for us can be taken.
        releaseOne(held, t);
        sched_yield();
        held++;
    }
}

void SpinLock::unlock(uint32_t* word, ThreadContext* t)
{
    lwsync();
    *reinterpret_cast<volatile uint32_t*>(word) = 0;
    releaseOne(heldLocks(t), t);
}

int SpinLock::tryLock(uint32_t* word, ThreadContext* t)
{
    int32_t& held = heldLocks(t);
    held++;
    if (spinLockAttempt(word, ownerId(t)))
        return 1;
    releaseOne(held, t);
    return 0;
}

bool SpinLock::isHeldBy(const uint32_t* word, const ThreadContext* t)
{
    return *reinterpret_cast<const volatile uint32_t*>(word) == ownerId(t);
}

void ManagerSpinLock::init(uint32_t* word) { SpinLock::init(word); }
void ManagerSpinLock::lock(uint32_t* word, ThreadContext* t) { SpinLock::lock(word, t); }
void ManagerSpinLock::unlock(uint32_t* word, ThreadContext* t) { SpinLock::unlock(word, t); }

void SimpleSpinLock::lock(uint32_t* word)
{
    while (!spinLockAttempt(word, 1))
        sched_yield();
}

int SimpleSpinLock::tryLock(uint32_t* word) { return spinLockAttempt(word, 1) ? 1 : 0; }

void SimpleSpinLock::unlock(uint32_t* word)
{
    lwsync();
    *reinterpret_cast<volatile uint32_t*>(word) = 0;
}
