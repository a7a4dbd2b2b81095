// fork, and the clones that are forks (no flags but the exit signal and the thread-id flags): a
// host fork with every translator lock taken around it, so that the child starts with no lock
// held by a thread it does not have.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "fuse/syscalls-Slinux/ProcessNeighbours.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "fuse/common/UnservedRequest.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "zvDaemon/client/RequestManager.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace {

bool isWritableWord(ThreadContext* t, uint32_t address)
{
    return address != 0 && theFuse->validateSubjectRange(t, address, 4, false, true);
}

bool tracesForks(ThreadContext* t)
{
    return tracerPidOf(t) != -1 && t->ptraceStatus->traceFork != 0;
}

// Parks in a stop of the given event; true when the tracer changed the state.
bool stopForTracer(ThreadContext* t, uint32_t event, int stopSignal, bool signalIsFatal)
{
    SubjectExecutionState state = subjectConventions->getExecutionState(t);
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
    PtraceStops::waitForRestart(t->ptraceStatus, t, event, &state, stopSignal, &signal,
                                &hasSignal, &changed);
    if (hasSignal && signalIsFatal)
        reportUnimplementedSection(HELIART_REPORT_STATE());
    if (hasSignal)
        PtraceStops::addPendingSignal(t->ptraceStatus, t, signal);
    return changed;
}

// A traced child announces itself to its tracer, waits for the attach and stops with SIGSTOP.
void stopTracedChild(ThreadContext* t)
{
    PtraceStatus* status = t->ptraceStatus;
    PtraceStops::notifyParentOfTracedChild(status, t, getpid(), pid_t(t->tid));
    stopForTracer(t, PtraceStatus::kEventSilent, 0, true);
    if (stopForTracer(t, PtraceStatus::kEventForkChild, SIGSTOP, true))
        t->partitionRestart = 1;
}

// The parent under PTRACE_O_TRACEFORK: once the child has announced itself, the fork event.
void stopForkingParent(ThreadContext* t, pid_t child)
{
    PtraceStatus* status = t->ptraceStatus;
    PtraceStops::waitForTracerState(status, int32_t(child));
    pthread_mutex_lock(&status->mutex);
    status->eventMessage = int32_t(child);
    pthread_mutex_unlock(&status->mutex);
    if (stopForTracer(t, PtraceStatus::kEventForkParent, SIGTRAP, false))
        t->partitionRestart = 1;
}

// The child's side: the only thread of a new translator process.
void becomeForkedChild(ThreadContext* t, SubjectConventions* conventions, uint32_t newStack,
                       uint32_t parentTidAddress, uint32_t childTidAddress,
                       uint32_t clearTidAddress, bool traced)
{
    threadManager->resetAfterFork(t);
    if (t->ptraceStatus != nullptr) {
        // The parent's tracees and their events stay the parent's.
        t->ptraceStatus->forgetTracerSide();
        if (!traced)
            PtraceStops::detachTraced(t->ptraceStatus, t);
    }
    theFuse->reinitialiseDaemonChannelAfterFork(t);
    subjectOutsideParent = 0;
    conventions->setStackPointer(t, newStack);
    if (parentTidAddress != 0)
        storeSubjectU32(parentTidAddress, t->tid);
    if (isWritableWord(t, childTidAddress))
        storeSubjectU32(childTidAddress, t->tid);
    if (isWritableWord(t, clearTidAddress))
        t->clearChildTid = clearTidAddress;
    if (traced)
        stopTracedChild(t);
    refreshAfterFork();
}

} // namespace

SyscallReturn doFork(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                     uint8_t exitSignal, uint32_t newStack, uint32_t parentTidAddress,
                     uint32_t childTidAddress, uint32_t clearTidAddress, bool traceChild)
{
    // The host child's end is reported by SIGCHLD alone: another exit signal is not served.
    if (exitSignal != kSigchld) {
        *isError = true;
        return refuseUnserved(EINVAL, "fork with exit signal %d", int(exitSignal));
    }
    const bool traced = tracerPidOf(t) != -1 && (traceChild || tracesForks(t));
    SignalManager::blockAllSignals(&t->forkSavedMask);
    // The C library's fork keeps its own state right in the child (its locks, the thread's
    // cached id); a bare host call would not.
    if (theFuse != nullptr)
        theFuse->stopDaemonListenerForFork();
    // The table of daemon requests is a host mutex that any thread may hold for a moment.
    requestManager()->holdForFork();
    lockTranslatorForFork(t, false);
    const pid_t pid = fork();
    const int error = errno;
    unlockTranslatorAfterFork(t, false);
    requestManager()->releaseAfterFork(pid == 0);
    if (pid != 0 && theFuse != nullptr)
        theFuse->restartDaemonListenerAfterFork();
    if (pid < 0) {
        SignalManager::restoreAllSignals(&t->forkSavedMask);
        *isError = true;
        return error;
    }
    if (pid > 0) {
        SignalManager::restoreAllSignals(&t->forkSavedMask);
        if (tracesForks(t))
            stopForkingParent(t, pid);
        if (parentTidAddress != 0)
            storeSubjectU32(parentTidAddress, uint32_t(pid));
        return pid;
    }
    becomeForkedChild(t, conventions, newStack, parentTidAddress, childTidAddress,
                      clearTidAddress, traced);
    SignalManager::restoreAllSignals(&t->forkSavedMask);
    return pid;
}

SyscallReturn SyscallHandler::fork(ThreadContext* thread, bool* isError)
{
    return doFork(thread, isError, subjectConventions, kSigchld,
                  subjectConventions->getStackPointer(thread), 0, 0, 0, false);
}
