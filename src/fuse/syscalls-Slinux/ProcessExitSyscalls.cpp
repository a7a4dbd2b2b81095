// exit and exit_group: a thread's end undoes what its creation built (its clear-tid word, its
// place among the threads, its context and, for a thread with its own host stack, that stack);
// the end of the last thread ends the translator process.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "fuse/syscalls-Slinux/ProcessNeighbours.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "fuse/syscalls-Slinux/RobustFutexLists.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/LeavingHostThreads.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "utility/Utility.h"

#include <sys/syscall.h>

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint64_t kFutexWake = 1;

void stopVforkChildListener(ThreadContext* t)
{
    if (t->cloneKind == CLONE_KIND_VFORK_CHILD && theFuse != nullptr &&
        theFuse->getDaemonChannel() != nullptr && theFuse->getDaemonChannel()->getListener())
        theFuse->getDaemonChannel()->getListener()->waitForTermination();
}

// The thread runs on the stack it frees: the unmap and the end are two system calls with no
// memory access in between.
[[noreturn]] void unmapStackAndEnd(uint64_t base, uint64_t size, uint64_t endCall, int status)
{
    __asm__ volatile("li 0,%0\n\t"
                     "mr 3,%1\n\t"
                     "mr 4,%2\n\t"
                     "sc\n\t"
                     "mr 0,%3\n\t"
                     "mr 3,%4\n\t"
                     "sc\n\t"
                     :
                     : "i"(SYS_munmap), "r"(base), "r"(size), "r"(endCall), "r"(int64_t(status))
                     : "r0", "r3", "r4", "cr0", "memory");
    __builtin_unreachable();
}

[[noreturn]] void endHostThread(uint64_t endCall, int status)
{
    bool isError = false;
    for (;;)
        rawHostSyscall(&isError, endCall, uint64_t(int64_t(status)));
}

// Frees the context and ends the host thread (or with exit_group the process) without a
// further use of a stack the thread owns. A vfork child's context lives in its parent's memory
// and is the parent's to free.
[[noreturn]] void destroyAndEnd(ThreadContext* t, uint64_t endCall, int status)
{
    const uint64_t stackBase = t->targetStackBase;
    const uint64_t stackSize = t->targetStackSize;
    if (t->cloneKind != CLONE_KIND_VFORK_CHILD)
        delete t;
    if (stackBase != 0)
        unmapStackAndEnd(stackBase, stackSize, endCall, status);
    endHostThread(endCall, status);
}

// The last thread ends the process: the creation lock keeps the count from changing meanwhile.
void exitProcessIfLastThread(ThreadContext* t, int status)
{
    threadManager->lockThreadCreation(t);
    if (threadManager->getThreadCount() > 1)
        return;
    threadManager->unlockThreadCreation(t);
    exitTranslatorProcess(t, status, true);
}

} // namespace

void dropCachedPartition(ThreadContext* t)
{
    if (t->cachedPartition == nullptr)
        return;
    t->cachedPartition = nullptr;
    t->partitionRestart = 1;
}

void clearChildTidOnExit(ThreadContext* t)
{
    const uint32_t address = t->clearChildTid;
    t->clearChildTid = 0;
    if (address == 0 || t->cloneKind == CLONE_KIND_VFORK_CHILD)
        return;
    if (!theFuse->validateSubjectRange(t, address, 4, true, true))
        return;
    lockSubjectRegions(t);
    storeSubjectU32(address, 0);
    // Waiters sleep on the word's host address: the page map says where it is now.
    const uint64_t hostWord = Mapper::hostAddressIn(Mapper::getPageRange(address), address);
    bool isError = false;
    rawHostSyscall(&isError, SYS_futex, hostWord, kFutexWake, 1);
    unlockSubjectRegions(t);
}

SyscallReturn SyscallHandler::exit(ThreadContext* thread, bool*)
{
    const int status = int(subjectConventions->getSyscallArg(thread, 1));
    dropCachedPartition(thread);
    SignalManager::blockAllSignals(&thread->forkSavedMask);
    // A pending signal is delivered first; its handler's return makes the exit call again.
    subjectConventions->setSyscallReturn(thread, 1, false);
    SubjectExecutionState state = subjectConventions->getExecutionState(thread);
    state.setSubjectAddress(state.subjectAddress() - SubjectConventions::kSyscallInt80Length);
    ExceptionMechanism::leaveTranslator(state, thread);

    PtraceStops::exitStop(thread->ptraceStatus, thread, (status & 0xff) << 8);
    PtraceStops::reportExit(thread->ptraceStatus, thread, status);
    // As the kernel: the robust futexes first, then the clear-tid word.
    robustFutexLists::releaseOwn(thread);
    exitProcessIfLastThread(thread, status);
    clearChildTidOnExit(thread);
    stopVforkChildListener(thread);
    threadManager->removeContext(thread);
    // The host thread ends now (the main thread's stays until the process ends, and a vfork
    // child's is a process of its own): a fork waits until it is gone.
    if (thread->tid != mainThreadId && thread->cloneKind == CLONE_KIND_THREAD)
        leavingHostThreads.note(thread->tid);
    threadManager->unlockThreadCreation(thread);

    // A vfork child is the only thread of its host process: ending that thread ends the process
    // with the subject's status, as exit does in a single-threaded x86 process. Its run loop
    // would return into the vfork handler, which knows no status.
    if (thread->targetStackBase == 0 && thread->tid != mainThreadId &&
        thread->cloneKind != CLONE_KIND_VFORK_CHILD) {
        // The thread's start function frees the context and hands the status to its host thread.
        thread->exitStatus = status;
        thread->inTranslator = 1;
        leaveRunLoop(&thread->resumePoint);
    }
    destroyAndEnd(thread, SYS_exit, status);
}

SyscallReturn SyscallHandler::exit_group(ThreadContext* thread, bool*)
{
    const int status = int(subjectConventions->getSyscallArg(thread, 1));
    dropCachedPartition(thread);
    PtraceStops::exitStop(thread->ptraceStatus, thread, (status & 0xff) << 8);
    PtraceStops::reportExit(thread->ptraceStatus, thread, status);
    // Every thread of the process ends: the futexes each still holds are released to the
    // processes that share them.
    robustFutexLists::releaseProcess(thread);
    exitProcessIfLastThread(thread, status);
    clearChildTidOnExit(thread);
    sendExitHintsToDaemon(thread, status, thread->cloneKind == CLONE_KIND_THREAD);
    threadManager->removeContext(thread);
    threadManager->unlockThreadCreation(thread);
    stopVforkChildListener(thread);
    destroyAndEnd(thread, SYS_exit_group, status);
}
