// The start of a new subject thread on its own host thread.
#include "fuse/Slinux/ThreadStart.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <signal.h>
#include <unistd.h>

// Set by the start-up when the fully precise exception mechanism is installed; absent (a null
// address) where the start-up is not linked.
extern bool preciseExceptionsEnabled __attribute__((weak));

namespace {

constexpr uint32_t kModeWithoutAccessIdentifier = 4;

bool preciseExceptionsOn()
{
    return &preciseExceptionsEnabled != nullptr && preciseExceptionsEnabled;
}

bool mustReprotect(Partition* partition)
{
    return FORCE_PARTITIONS_ALWAYS_VOLATILE_SW ||
           (!FORCE_PARTITIONS_NEVER_VOLATILE_SW && partition->isVolatile());
}

// The stack the thread starts on: code written there by the creator must fault again, and the
// part in use moves into the thread's own view of memory.
void adoptStack(ThreadContext* t, uint32_t stackPointer)
{
    lockSubjectRegions(t);
    uint32_t* codeManagerLock = subjectCodeManager != nullptr ? subjectCodeManager->lockWord()
                                                              : nullptr;
    if (codeManagerLock != nullptr)
        lockDroppingCachedPartition(codeManagerLock, t);
    VMArea* area = RangeMemoryManager::findArea(stackPointer);
    // A stack pointer outside every mapping is the program's own fault: the thread takes
    // SIGSEGV at its first use of the stack, as on Linux.
    if (area != nullptr && area->writable && subjectCodeManager != nullptr) {
        Partition* partition = subjectCodeManager->findActivePartition(stackPointer);
        if (partition != nullptr && mustReprotect(partition))
            partition->reprotectDirtyRange();
    }
    if (area != nullptr) {
        const uint64_t inUseStart = area->effectiveStart();
        MultiRangePosixMemoryMapper::promoteRegion(uint32_t(inUseStart),
                                                   uint32_t(area->effectiveEnd() - inUseStart),
                                                   t->aid);
    }
    if (codeManagerLock != nullptr)
        SpinLock::unlock(codeManagerLock, t);
    unlockSubjectRegions(t);
}

// A thread created by a traced thread that asked for it to be traced: it announces itself to
// the tracer, waits for the attach, stops with SIGSTOP and, under PTRACE_SYSCALL, makes the
// clone's exit stop, before its first instruction.
void stopForTracer(ThreadContext* t, int32_t tracer)
{
    PtraceStatus* status = t->ptraceStatus;
    if (status == nullptr)
        return;
    PtraceStops::setTracer(status, tracer, -1);
    PtraceStops::notifyParentOfTracedChild(status, t, getpid(), pid_t(t->tid));
    SubjectExecutionState state(t->resumePoint.stateWord, t->resumePoint.subjectAddress);
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
    PtraceStops::waitForRestart(status, t, PtraceStatus::kEventSilent, &state, 0, &signal,
                                &hasSignal, &changed);
    PtraceStops::waitForRestart(status, t, PtraceStatus::kEventCloneChild, &state, SIGSTOP,
                                &signal, &hasSignal, &changed);
    // The new thread's SIGSTOP stop is a signal stop: a restart signal takes its place.
    if (hasSignal)
        PtraceStops::addPendingSignal(status, t, signal);
    PtraceStops::syscallExitStop(status, t, &state);
    t->setResumePoint(state.subjectAddress(), &state.stateWord);
}

} // namespace

void* threadStartFunc(void* argument)
{
    ThreadStartRecord* record = static_cast<ThreadStartRecord*>(argument);
    ThreadContext* t = record->child;
    const int32_t tid = Utility::getThreadId();
    t->tid = uint32_t(tid);
    record->threadId = tid;
    threadManager->addContext(t);
    if (preciseExceptionsOn())
        t->allocateAndUseAlternateTargetSignalStack();
    const uint32_t stackPointer = subjectConventions->getStackPointer(t);
    checkAffinityMask(t);
    if (memoryConsistencyMode == kModeWithoutAccessIdentifier)
        t->setAid(0);
    adoptStack(t, stackPointer);
    SignalManager::restoreAllSignals(&t->forkSavedMask);
    if (record->parentTidAddress != 0)
        storeSubjectU32(record->parentTidAddress, uint32_t(tid));
    if (record->childTidAddress != 0)
        storeSubjectU32(record->childTidAddress, uint32_t(tid));
    if (record->clearTidAddress != 0)
        t->clearChildTid = record->clearTidAddress;
    const int32_t tracer = record->tracerPid;
    // From here on the creator may read the record and free it.
    threadManager->unlockThreadCreation(t);
    if (tracer != -1)
        stopForTracer(t, tracer);

    if (subjectCodeManager != nullptr)
        subjectCodeManager->flushIfRequested(t);
    runLoop(&t->resumePoint, t);
    const int32_t status = t->exitStatus;
    delete t;
    return reinterpret_cast<void*>(intptr_t(status));
}

int threadStartFromClone(void* record)
{
    return int(intptr_t(threadStartFunc(record)));
}
