// fork, and the clones that are forks (no flags but the exit signal and the thread-id flags): a
// host fork with every translator lock taken around it, so that the child starts with no lock
// held by a thread it does not have.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "fuse/syscalls-Slinux/BoundSocketNames.h"
#include "fuse/syscalls-Slinux/ProcessNeighbours.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "utility/PrivateDescriptors.h"
#include "fuse/common/UnservedRequest.h"
#include "utility/Utility.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "zvDaemon/client/RequestManager.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

bool isWritableWord(ThreadContext* t, uint32_t address)
{
    return address != 0 && theFuse->validateSubjectRange(t, address, 4, false, true);
}

// What a fork reports to the tracer: the child's first stop, the parent's event (none when
// the option is off) and, for a vfork, whether the parent waits until the child execs or ends
// and then reports that.
struct ForkEvents {
    bool traceChild;
    uint32_t childEvent;
    uint32_t parentEvent;
    bool waitForChildDone;
    bool reportChildDone;
};

constexpr uint32_t kNoEvent = PtraceStatus::kEventSilent;

bool tracesForks(ThreadContext* t)
{
    return tracerPidOf(t) != -1 && t->ptraceStatus->traceFork != 0;
}

bool tracesVforks(ThreadContext* t)
{
    return tracerPidOf(t) != -1 && t->ptraceStatus->traceVfork != 0;
}

bool tracesVforkDone(ThreadContext* t)
{
    return tracerPidOf(t) != -1 && t->ptraceStatus->traceVforkDone != 0;
}

// Parks in a stop of the given event; true when the tracer changed the state.
bool stopForTracer(ThreadContext* t, uint32_t event, int stopSignal)
{
    SubjectExecutionState state = subjectConventions->getExecutionState(t);
    siginfo_t signal;
    bool hasSignal = false;
    bool changed = false;
    PtraceStops::waitForRestart(t->ptraceStatus, t, event, &state, stopSignal, &signal,
                                &hasSignal, &changed);
    if (hasSignal)
        PtraceStops::addPendingSignal(t->ptraceStatus, t, signal);
    return changed;
}

// A traced child announces itself to its tracer, waits for the attach and stops with SIGSTOP.
void stopTracedChild(ThreadContext* t, uint32_t event)
{
    PtraceStatus* status = t->ptraceStatus;
    PtraceStops::notifyParentOfTracedChild(status, t, getpid(), pid_t(t->tid));
    stopForTracer(t, PtraceStatus::kEventSilent, 0);
    if (stopForTracer(t, event, SIGSTOP))
        t->partitionRestart = 1;
}

// The parent's fork or vfork event, once the child has announced itself.
void stopForkingParent(ThreadContext* t, pid_t child, uint32_t event)
{
    PtraceStatus* status = t->ptraceStatus;
    PtraceStops::waitForTracerState(status, int32_t(child));
    pthread_mutex_lock(&status->mutex);
    status->eventMessage = int32_t(child);
    pthread_mutex_unlock(&status->mutex);
    if (stopForTracer(t, event, SIGTRAP))
        t->partitionRestart = 1;
}

// The write end of the pipe by which a vfork child tells its parent that it is done: the
// kernel closes it when the child execs or ends. A process forked from the child closes its
// copy, so that only the child itself holds the parent back.
int childDoneDescriptor = -1;

void closeChildDoneDescriptor()
{
    if (childDoneDescriptor != -1)
        close(childDoneDescriptor);
    childDoneDescriptor = -1;
}

// Both ends above the program's descriptor numbers, closed across an execve. False when the
// host has no pipe to give (the parent then does not wait).
bool openChildDonePipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    ends[0] = utility::vacateFileDescriptor(ends[0]);
    ends[1] = utility::vacateFileDescriptor(ends[1]);
    return true;
}

// Every signal waits while the fork's locks are held and the child sets itself up (a handler
// would run amid both), and while a vfork parent waits for its child, but those that end the
// process with no handler run: the child's set-up may wait seconds for a daemon being
// restarted, and the parent for a child that never execs, and a SIGTERM must end either at once
// as it would on x86.
void keepSignalsOutOfFork(ThreadContext* t, sigset_t* saved)
{
    processEndingSignals::blockAllButThem(&t->subjectSignalMask, saved, "fork");
}

// The vfork parent waits, as Linux's does, until its child execs or ends; signals wait with it.
void waitForChildDone(int readEnd)
{
    char byte;
    for (;;) {
        const ssize_t got = read(readEnd, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    close(readEnd);
}

// A new process starts with no signal pending: what the parent deferred (a signal that came
// while this thread was in the translator) or queued under its locks was sent to the parent.
// Dropped before the fork locks go, whose last release would replay the queue.
void forgetParentsPendingSignals(ThreadContext* t)
{
    t->discardQueuedHostSignals();
    t->signalPending = 0;
    memset(&t->pendingSigInfo, 0, sizeof t->pendingSigInfo);
    t->heldSubjectSignals.clear();
}

// The child's side: the only thread of a new translator process.
void becomeForkedChild(ThreadContext* t, SubjectConventions* conventions, uint32_t newStack,
                       uint32_t parentTidAddress, uint32_t childTidAddress,
                       uint32_t clearTidAddress, const ForkEvents& events)
{
    threadManager->resetAfterFork(t);
    if (t->ptraceStatus != nullptr) {
        // The parent's tracees and their events stay the parent's; a child starts with no
        // hardware breakpoints.
        t->ptraceStatus->forgetTracerSide();
        t->ptraceStatus->debugRegisters.reset();
        if (!events.traceChild)
            PtraceStops::detachTraced(t->ptraceStatus, t);
    }
    requestManager()->forgetAfterFork();
    theFuse->reinitialiseDaemonChannelAfterFork(t);
    subjectOutsideParent = 0;
    // A forked child has no robust list until it sets one, as on Linux.
    t->robustListHead = 0;
    conventions->setStackPointer(t, newStack);
    if (parentTidAddress != 0)
        storeSubjectU32(parentTidAddress, t->tid);
    if (isWritableWord(t, childTidAddress))
        storeSubjectU32(childTidAddress, t->tid);
    if (isWritableWord(t, clearTidAddress))
        t->clearChildTid = clearTidAddress;
    if (events.traceChild)
        stopTracedChild(t, events.childEvent);
    refreshAfterFork();
}

SyscallReturn forkWithEvents(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                             uint32_t newStack, uint32_t parentTidAddress,
                             uint32_t childTidAddress, uint32_t clearTidAddress,
                             const ForkEvents& events)
{
    keepSignalsOutOfFork(t, &t->forkSavedMask);
    // The C library's fork keeps its own state right in the child (its locks, the thread's
    // cached id); a bare host call would not.
    if (theFuse != nullptr)
        theFuse->stopDaemonListenerForFork();
    // Every translator lock, the daemon's request table and the log's opening among them, in
    // their one order: a lock another thread held at the fork would stay held in the child.
    lockTranslatorForFork(t, false);
    int doneEnds[2] = {-1, -1};
    const bool waits = events.waitForChildDone && openChildDonePipe(doneEnds);
    pid_t pid;
    {
        // No walk is between making a descriptor and moving it up, and the bound names are
        // not being written: the child starts with neither held by a thread it does not have.
        privateDescriptors::ChosenNumberGuard noWalkMidway;
        boundSocketNames::holdForFork();
        pid = fork();
        boundSocketNames::releaseAfterFork();
    }
    const int error = errno;
    if (pid == 0)
        forgetParentsPendingSignals(t);
    unlockTranslatorAfterFork(t, false);
    if (pid != 0 && theFuse != nullptr)
        theFuse->restartDaemonListenerAfterFork();
    if (pid == 0) {
        closeChildDoneDescriptor();
        if (waits) {
            close(doneEnds[0]);
            childDoneDescriptor = doneEnds[1];
        }
        becomeForkedChild(t, conventions, newStack, parentTidAddress, childTidAddress,
                          clearTidAddress, events);
        SignalManager::restoreAllSignals(&t->forkSavedMask);
        return pid;
    }
    if (waits)
        close(doneEnds[1]);
    if (pid < 0) {
        if (waits)
            close(doneEnds[0]);
        SignalManager::restoreAllSignals(&t->forkSavedMask);
        *isError = true;
        return error;
    }
    SignalManager::restoreAllSignals(&t->forkSavedMask);
    if (events.parentEvent != kNoEvent)
        stopForkingParent(t, pid, events.parentEvent);
    if (waits) {
        sigset_t saved;
        keepSignalsOutOfFork(t, &saved);
        waitForChildDone(doneEnds[0]);
        if (events.reportChildDone && tracerPidOf(t) != -1) {
            PtraceStatus* status = t->ptraceStatus;
            pthread_mutex_lock(&status->mutex);
            status->eventMessage = int32_t(pid);
            pthread_mutex_unlock(&status->mutex);
            if (stopForTracer(t, PtraceStatus::kEventVforkDone, SIGTRAP))
                t->partitionRestart = 1;
        }
        SignalManager::restoreAllSignals(&saved);
    }
    if (parentTidAddress != 0)
        storeSubjectU32(parentTidAddress, uint32_t(pid));
    return pid;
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
    const bool forkEvent = tracesForks(t);
    const ForkEvents events = {tracerPidOf(t) != -1 && (traceChild || forkEvent),
                               PtraceStatus::kEventForkChild,
                               forkEvent ? uint32_t(PtraceStatus::kEventForkParent) : kNoEvent,
                               false, false};
    return forkWithEvents(t, isError, conventions, newStack, parentTidAddress, childTidAddress,
                          clearTidAddress, events);
}

bool vforkIsReported(ThreadContext* t)
{
    return tracesVforks(t) || tracesVforkDone(t);
}

SyscallReturn doReportedVfork(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                              uint32_t newStack)
{
    const bool vforkEvent = tracesVforks(t);
    const ForkEvents events = {vforkEvent, PtraceStatus::kEventVforkChild,
                               vforkEvent ? uint32_t(PtraceStatus::kEventVforkParent) : kNoEvent,
                               true, tracesVforkDone(t)};
    return forkWithEvents(t, isError, conventions, newStack, 0, 0, 0, events);
}

SyscallReturn SyscallHandler::fork(ThreadContext* thread, bool* isError)
{
    return doFork(thread, isError, subjectConventions, kSigchld,
                  subjectConventions->getStackPointer(thread), 0, 0, 0, false);
}
