// Every global translator lock, taken before fork, vfork and clone.
#include "subjectMachineStateManager/common/ForkLocking.h"

#include "subjectMachineStateManager/common/ExclusiveExecutionToken.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "utility/SpinLock.h"

uint32_t* (*subjectCodeManagerLockHook)() = nullptr;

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
    if (word == nullptr || SpinLock::tryLock(word, t) == 1) {
        return;
    }
    if (t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        t->partitionRestart = 1;
    }
    SpinLock::lock(word, t);
}

}  // namespace

void lockTranslatorForFork(ThreadContext* t, bool saveMask) {
    exclusiveExecutionToken.lockForFork(t);
    threadManager->lockThreadCreation(t);
    lockDroppingPartition(&subjectRegionLock, t);
    subjectRegionLockOwner = t;
    if (t->descriptorTable != nullptr) {
        SpinLock::lock(&t->descriptorTable->entriesLock, t);
    }
    lockIfPresent(&interpreterLock, interpreterHooks.lockOwnerOf(t));
    lockIfPresent(&translationLock, t);
    lockDroppingPartition(subjectCodeManagerLock(), t);
    threadManager->lockMap(saveMask ? &t->forkSavedMask : nullptr);
    if (t->cachedPartition != nullptr) {
        uint32_t* blockMapLock = neighbours::blockMapLockWord(t->cachedPartition);
        if (blockMapLock != nullptr) {
            ManagerSpinLock::lock(blockMapLock, t);
        }
    }
}

void unlockTranslatorAfterFork(ThreadContext* t, bool restoreMask) {
    if (t->cachedPartition != nullptr) {
        uint32_t* blockMapLock = neighbours::blockMapLockWord(t->cachedPartition);
        if (blockMapLock != nullptr) {
            ManagerSpinLock::unlock(blockMapLock, t);
        }
    }
    threadManager->unlockMap(restoreMask ? &t->forkSavedMask : nullptr);
    unlockIfPresent(subjectCodeManagerLock(), t);
    unlockIfPresent(&translationLock, t);
    unlockIfPresent(&interpreterLock, interpreterHooks.lockOwnerOf(t));
    if (t->descriptorTable != nullptr) {
        SpinLock::unlock(&t->descriptorTable->entriesLock, t);
    }
    subjectRegionLockOwner = nullptr;
    unlockIfPresent(&subjectRegionLock, t);
    exclusiveExecutionToken.unlockAfterFork(t);
    threadManager->unlockThreadCreation(t);
}
