// The fields of a ThreadContext that the translator locks use, reached through their hooks.
#include "subjectMachineStateManager/common/ThreadLockAccess.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"
#include "utility/ThreadLockHooks.h"

namespace {

uint32_t contextThreadId(const ThreadContext* t)
{
    return t->tid;
}

int32_t* contextHeldLockCount(ThreadContext* t)
{
    // Hands out the field's address, so a lock can change the count in place;
    // countLockFreeThreadsInPartition reads the same field.
    return &t->heldLockCount;
}

bool contextHasQueuedHostSignals(const ThreadContext* t)
{
    return t->queuedHostSignals != nullptr;
}

}  // namespace

void installThreadLockAccess()
{
    threadLockHooks.threadId = contextThreadId;
    threadLockHooks.heldLockCount = contextHeldLockCount;
    threadLockHooks.hasQueuedHostSignals = contextHasQueuedHostSignals;
}

void lockDroppingCachedPartition(uint32_t* word, ThreadContext* t)
{
    if (SpinLock::tryLock(word, t))
        return;
    // Reached only when the lock is taken: a waiter that kept its partition would still be counted
    // by countThreadsInRegion. The restart mark is set only if a partition was really dropped.
    if (t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        t->partitionRestart = 1;
    }
    SpinLock::lock(word, t);
}
