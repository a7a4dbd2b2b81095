// What the translator locks need of the thread that takes them. A lock is taken for a
// ThreadContext, whose layout belongs to the thread layer on a higher floor; that layer fills
// these hooks as the program starts, so the locks reach the context only through them.
#ifndef HELIART_UTILITY_THREADLOCKHOOKS_H
#define HELIART_UTILITY_THREADLOCKHOOKS_H

#include <stdint.h>

class ThreadContext;

struct ThreadLockHooks {
    // The host thread id that a lock word held by the thread holds.
    uint32_t (*threadId)(const ThreadContext* t);
    // The thread's count of translator locks held; its host signals wait while it is above 0.
    int32_t* (*heldLockCount)(ThreadContext* t);
    // True while host signals wait in the thread's deferral queue.
    bool (*hasQueuedHostSignals)(const ThreadContext* t);
    // Replays the thread's deferred host signals; null in a program without signal handling
    // of the thread layer (only that layer queues signals).
    void (*handleSignals)(ThreadContext* t);
};

extern ThreadLockHooks threadLockHooks;

#endif
