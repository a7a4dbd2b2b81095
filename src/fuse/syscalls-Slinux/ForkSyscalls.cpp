// fork, and the clones that are forks (no flags but the exit signal and the thread-id flags): a
// host fork with every translator lock taken around it, so that the child starts with no lock
// held by a thread it does not have.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/ProcessNeighbours.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <unistd.h>

namespace {

bool isWritableWord(ThreadContext* t, uint32_t address)
{
    return address != 0 && theFuse->validateSubjectRange(t, address, 4, false, true);
}

// The child's side: the only thread of a new translator process.
void becomeForkedChild(ThreadContext* t, SubjectConventions* conventions, uint32_t newStack,
                       uint32_t parentTidAddress, uint32_t childTidAddress,
                       uint32_t clearTidAddress)
{
    threadManager->resetAfterFork(t);
    theFuse->reinitialiseDaemonChannelAfterFork(t);
    subjectOutsideParent = 0;
    conventions->setStackPointer(t, newStack);
    if (parentTidAddress != 0)
        storeSubjectU32(parentTidAddress, t->tid);
    if (isWritableWord(t, childTidAddress))
        storeSubjectU32(childTidAddress, t->tid);
    if (isWritableWord(t, clearTidAddress))
        t->clearChildTid = clearTidAddress;
    refreshAfterFork();
}

} // namespace

SyscallReturn doFork(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                     uint8_t exitSignal, uint32_t newStack, uint32_t parentTidAddress,
                     uint32_t childTidAddress, uint32_t clearTidAddress, bool)
{
    SignalManager::blockAllSignals(&t->forkSavedMask);
    if (exitSignal != kSigchld) {
        SignalManager::restoreAllSignals(&t->forkSavedMask);
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Fork not supported with non-SIGCHLD signal number %d.",
                                         int(exitSignal));
    }
    // The C library's fork keeps its own state right in the child (its locks, the thread's
    // cached id); a bare host call would not.
    if (theFuse != nullptr)
        theFuse->stopDaemonListenerForFork();
    lockTranslatorForFork(t, false);
    const pid_t pid = fork();
    const int error = errno;
    unlockTranslatorAfterFork(t, false);
    if (pid != 0 && theFuse != nullptr)
        theFuse->restartDaemonListenerAfterFork();
    if (pid < 0) {
        SignalManager::restoreAllSignals(&t->forkSavedMask);
        *isError = true;
        return error;
    }
    if (pid > 0) {
        if (parentTidAddress != 0)
            storeSubjectU32(parentTidAddress, uint32_t(pid));
    } else {
        becomeForkedChild(t, conventions, newStack, parentTidAddress, childTidAddress,
                          clearTidAddress);
    }
    SignalManager::restoreAllSignals(&t->forkSavedMask);
    return pid;
}

SyscallReturn SyscallHandler::fork(ThreadContext* thread, bool* isError)
{
    return doFork(thread, isError, subjectConventions, kSigchld,
                  subjectConventions->getStackPointer(thread), 0, 0, 0, false);
}
