// Every global translator lock, taken before fork, vfork and clone.
#include "subjectMachineStateManager/common/ForkLocking.h"

#include "errorManager/tamber/LogFileHandler.h"

#include "subjectMachineStateManager/common/ExclusiveExecutionToken.h"
#include "subjectMachineStateManager/common/ForkLockedStretch.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/LeavingHostThreads.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "utility/HostThreadCreationGate.h"
#include "utility/SpinLock.h"

// Takes the translator's locks one after another in a fixed order for a fork, and lets go of them
// afterwards, starting with the leaf locks taken last. Locks that may be absent are reached
// through hooks or pointers, and a null one is passed over on both sides. The order runs from the
// execution token and thread creation through the region, interpreter, translation and code
// manager locks to the thread map, the code cache and the leaves. The whole span lies between
// forkLockedStretch's enter and leave.
uint32_t* (*subjectCodeManagerLockHook)() = nullptr;

ForkLeafLockHooks forkLeafLocks[kForkLeafLockCount] = {};

ForkLeafLockHooks codeCacheForkLocks = {};

void setForkLeafLock(ForkLeafLock slot, void (*hold)(ThreadContext*), void (*release)(ThreadContext*)) {
    forkLeafLocks[slot] = ForkLeafLockHooks{hold, release};
}

uint32_t* subjectCodeManagerLock() {
    return subjectCodeManagerLockHook != nullptr ? subjectCodeManagerLockHook() : nullptr;
}

namespace {

void lockIfPresent(uint32_t* word, ThreadContext* t) {
    if (word != nullptr) {
        SpinLock::lock(word, t);
    }
}

void unlockIfPresent(uint32_t* word, ThreadContext* t) {
    if (word != nullptr) {
        SpinLock::unlock(word, t);
    }
}

// The subject region and code manager locks: a thread that has to wait drops its cached
// partition first and restarts its run loop afterwards.
void lockDroppingPartition(uint32_t* word, ThreadContext* t) {
    // A null word or a lock won at the first try leaves the cached partition untouched; only a
    // thread that must wait goes on.
    if (word == nullptr || SpinLock::tryLock(word, t) == 1) {
        return;
    }
    if (t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        // Set only when a partition was really dropped, so a thread that had none is not made to
        // restart.
        t->partitionRestart = 1;
    }
    SpinLock::lock(word, t);
}

// The records a thread shares with its siblings: a fork copies them, so their words must not be
// held by a sibling at that moment.
void lockSharedRecords(ThreadContext* t) {
    if (t->signalActions != nullptr) {
        ManagerSpinLock::lock(&t->signalActions->lockWord, t);
    }
    if (t->descriptorTable != nullptr) {
        ManagerSpinLock::lock(&t->descriptorTable->lockWord, t);
    }
}

void unlockSharedRecords(ThreadContext* t) {
    if (t->descriptorTable != nullptr) {
        ManagerSpinLock::unlock(&t->descriptorTable->lockWord, t);
    }
    if (t->signalActions != nullptr) {
        ManagerSpinLock::unlock(&t->signalActions->lockWord, t);
    }
}

void holdLeafLocks(ThreadContext* t) {
    lockSharedRecords(t);
    // Slots are taken in ascending enum order, after the shared records and before the log's
    // opening; releaseLeafLocks walks them from the highest slot down.
    for (const ForkLeafLockHooks& leaf : forkLeafLocks) {
        if (leaf.hold != nullptr) {
            leaf.hold(t);
        }
    }
    logFileHandler.holdOpeningForFork();
}

void releaseLeafLocks(ThreadContext* t) {
    logFileHandler.releaseOpeningAfterFork();
    for (int slot = kForkLeafLockCount - 1; slot >= 0; --slot) {
        if (forkLeafLocks[slot].release != nullptr) {
            forkLeafLocks[slot].release(t);
        }
    }
    unlockSharedRecords(t);
}

}  // namespace

void lockTranslatorForFork(ThreadContext* t, bool saveMask) {
    // Entered before the first lock, so that no handler runs here and waits for a lock this thread
    // already holds.
    forkLockedStretch::enter();
    exclusiveExecutionToken.lockForFork(t);
    // Held before awaitAll(), so that no new thread can start while the ending ones are waited
    // for.
    threadManager->lockThreadCreation(t);
    // No thread is being made now; one still ending may hold a host lock a child would need.
    leavingHostThreads.awaitAll();
    hostThreadCreationGate::enter();
    lockDroppingPartition(&subjectRegionLock, t);
    // The owner is recorded only once the lock is held, and cleared before it is released, so it
    // never names a thread without the lock.
    subjectRegionLockOwner = t;
    if (t->descriptorTable != nullptr) {
        // A different word from the table's lockWord, which is taken much later with the leaf
        // locks.
        SpinLock::lock(&t->descriptorTable->entriesLock, t);
    }
    // This lock is held in the name of whatever lockOwnerOf(t) returns, so the unlock must ask for
    // the same owner.
    lockIfPresent(&interpreterLock, interpreterHooks.lockOwnerOf(t));
    lockIfPresent(&translationLock, t);
    lockDroppingPartition(subjectCodeManagerLock(), t);
    threadManager->lockMapForFork(saveMask ? &t->forkSavedMask : nullptr);
    if (codeCacheForkLocks.hold != nullptr) {
        codeCacheForkLocks.hold(t);
    }
    holdLeafLocks(t);
}

void unlockTranslatorAfterFork(ThreadContext* t, bool restoreMask) {
    releaseLeafLocks(t);
    if (codeCacheForkLocks.release != nullptr) {
        codeCacheForkLocks.release(t);
    }
    // Reads the mask that lockMapForFork stored, so restoreMask should be true only where saveMask
    // was.
    threadManager->unlockMapAfterFork(restoreMask ? &t->forkSavedMask : nullptr);
    unlockIfPresent(subjectCodeManagerLock(), t);
    unlockIfPresent(&translationLock, t);
    unlockIfPresent(&interpreterLock, interpreterHooks.lockOwnerOf(t));
    if (t->descriptorTable != nullptr) {
        SpinLock::unlock(&t->descriptorTable->entriesLock, t);
    }
    subjectRegionLockOwner = nullptr;
    unlockIfPresent(&subjectRegionLock, t);
    exclusiveExecutionToken.unlockAfterFork(t);
    hostThreadCreationGate::leave();
    threadManager->unlockThreadCreation(t);
    // Left only after the last lock is gone; until then waitsForEnd() still holds arriving signals
    // back.
    forkLockedStretch::leave();
}
