// The fork lock order.
#include "utility/ForkLockOrder.h"

#include "utility/SpinLock.h"

// Turns a set of lock words into a taking or a releasing list, leaving out null words, and locks
// or unlocks along it. Nothing is remembered between the two, so release must get the same words
// as acquire: one that has become null meanwhile would stay locked.
static int appendIfPresent(uint32_t* order[], int count, uint32_t* word)
{
    if (word != nullptr)
        order[count++] = word;
    return count;
}

int ForkLockOrder::acquisitionOrder(const ForkLockSet& locks, uint32_t* order[kLockCount])
{
    // A new lock needs a larger kLockCount and an entry in both lists; a forgotten entry is filled
    // with null and silently skipped.
    uint32_t* const inOrder[kLockCount] = {
        locks.exclusiveExecutionTokenLock, locks.exclusiveExecutionWaitLock,
        locks.threadCreationLock,          locks.subjectRegionLock,
        locks.descriptorTableLock,         locks.interpreterLock,
        locks.translationLock,             locks.subjectCodeManagerLock,
        locks.threadMapLock,               locks.blockMapLock,
    };
    int count = 0;
    for (uint32_t* word : inOrder)
        count = appendIfPresent(order, count, word);
    // Only the first count slots of order are set.
    return count;
}

int ForkLockOrder::releaseOrder(const ForkLockSet& locks, uint32_t* order[kLockCount])
{
    // The thread-creation lock, taken third, comes tenth here. With a null blockMapLock,
    // threadMapLock moves up to order[0] and nine words remain.
    uint32_t* const inOrder[kLockCount] = {
        locks.blockMapLock,           locks.threadMapLock,
        locks.subjectCodeManagerLock, locks.translationLock,
        locks.interpreterLock,        locks.descriptorTableLock,
        locks.subjectRegionLock,      locks.exclusiveExecutionWaitLock,
        locks.exclusiveExecutionTokenLock, locks.threadCreationLock,
    };
    int count = 0;
    for (uint32_t* word : inOrder)
        count = appendIfPresent(order, count, word);
    return count;
}

void ForkLockOrder::acquire(const ForkLockSet& locks, ThreadContext* t)
{
    uint32_t* order[kLockCount];
    int count = acquisitionOrder(locks, order);
    for (int i = 0; i < count; ++i)
        SpinLock::lock(order[i], t);
}

void ForkLockOrder::release(const ForkLockSet& locks, ThreadContext* t)
{
    uint32_t* order[kLockCount];
    int count = releaseOrder(locks, order);
    for (int i = 0; i < count; ++i)
        SpinLock::unlock(order[i], t);
}
