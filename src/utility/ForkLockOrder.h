// The global translator locks taken around fork, vfork and clone, in their fixed order.
#ifndef HELIART_UTILITY_FORKLOCKORDER_H
#define HELIART_UTILITY_FORKLOCKORDER_H

#include <stdint.h>

class ThreadContext;

// The lock words in taking order; a null word (no cached partition, say) is passed over.
struct ForkLockSet {
    uint32_t* exclusiveExecutionTokenLock;
    uint32_t* exclusiveExecutionWaitLock;
    uint32_t* threadCreationLock;
    uint32_t* subjectRegionLock;
    uint32_t* descriptorTableLock;
    uint32_t* interpreterLock;
    uint32_t* translationLock;
    uint32_t* subjectCodeManagerLock;
    uint32_t* threadMapLock;
    uint32_t* blockMapLock;
};

class ForkLockOrder {
public:
    static constexpr int kLockCount = 10;

    // The words in the order they are taken.
    static int acquisitionOrder(const ForkLockSet& locks, uint32_t* order[kLockCount]);
    // Reverse order, except that the thread-creation lock is released last, after the two
    // exclusive-execution locks.
    static int releaseOrder(const ForkLockSet& locks, uint32_t* order[kLockCount]);

    // Takes every lock of the set on behalf of `t` / releases them (in the parent, or in the
    // child on behalf of the child's context).
    static void acquire(const ForkLockSet& locks, ThreadContext* t);
    static void release(const ForkLockSet& locks, ThreadContext* t);
};

#endif
