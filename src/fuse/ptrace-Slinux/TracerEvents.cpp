/*
 * Turns what happens to traced threads into wait results for their tracer. Where the host has
 * ptrace, children are polled and their ends are queued as records; elsewhere waits depend on the
 * queue, and a tracee whose process vanished gets a made-up end. Waits drain the queue, carrying
 * out attach records on the way instead of returning them. The traced-child list and the queue
 * live in the PtraceStatus and change together under its mutex, so that a tracee leaves the list
 * in the same step that queues its end.
 */
#include "fuse/ptrace-Slinux/TracerEvents.h"

#include "daemonProtocol/ProcessLiveness.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/ptrace-Slinux/PtraceMessenger.h"
#include "fuse/ptrace-Slinux/ThreadGroups.h"
#include "platform/TracerStopSignal.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/Utility.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMostTracedThreads = 256;
// Its low byte is 0xff, so isStop does not match it and the callers test for it separately.
constexpr int kContinuedStatus = 0xffff;

// A stop has 0x7f in the low byte and the signal in the next: 0x057f is a stop by SIGTRAP (5),
// while 0x0009 is a death by SIGKILL.
bool isStop(int waitStatus)
{
    return (waitStatus & 0xff) == 0x7f;
}

// Holds the status's mutex with every host signal blocked, for the queue operations that the
// listener and the thread's own signal handlers share.
class QueueLock {
public:
    explicit QueueLock(PtraceStatus* status) : status(status)
    {
        // Signals are blocked before the mutex is taken: a handler running on this thread while it
        // held the mutex could wait for it forever. The destructor undoes this in reverse, since a
        // pending signal may run its handler as soon as the mask is restored.
        SignalManager::blockAllSignals(&saved);
        pthread_mutex_lock(&status->mutex);
    }
    ~QueueLock()
    {
        pthread_mutex_unlock(&status->mutex);
        SignalManager::restoreAllSignals(&saved);
    }
    // A copy would unlock the mutex and restore the mask a second time.
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    PtraceStatus* status;
    sigset_t saved;
};

} // namespace

void TracerEvents::pollTracedChildren(PtraceStatus* status, ThreadContext*)
{
    if (status == nullptr || status->tracedChildren == nullptr)
        return;
    HostTracing* host = hostTracing();
    if (!host->available())
        return;
    int32_t tids[kMostTracedThreads];
    // The loop walks a copy of the ids, because ended children are taken off the list as it goes.
    const uint32_t count = status->tracedChildIds(tids, kMostTracedThreads);
    for (uint32_t i = 0; i < count; ++i) {
        int waitStatus = 0;
        struct rusage usage;
        memset(&usage, 0, sizeof usage);
        if (host->poll(tids[i], &waitStatus, &usage) != tids[i] || waitStatus == kContinuedStatus)
            continue;
        // A stop is resumed on the host at once and leaves no record; only an end reaches the
        // queue.
        if (isStop(waitStatus)) {
            host->continueStop(tids[i], waitStatus);
            continue;
        }
        PtraceStatus::PtraceRequest* record = new PtraceStatus::PtraceRequest;
        memset(record, 0, sizeof *record);
        record->kind = PtraceStatus::kRequestHostResult;
        record->pid = tids[i];
        record->waitStatus = waitStatus;
        memcpy(record->rusage, &usage, sizeof record->rusage);
        // Removal and append share one hold of the lock: between them waitConcernsTracees could
        // find neither the child nor its record, and a wait would miss the end.
        QueueLock lock(status);
        status->removeTracedChild(tids[i]);
        status->appendRequest(record);
    }
}

// Returns 1 when the stop was dealt with here, and 0 when the status is left to the caller. The
// end of a listed tracee gives 0 too, after the tracee is taken off the list.
uint32_t TracerEvents::consumeTracedChildStop(PtraceStatus* status, ThreadContext*, pid_t pid,
                                              int waitStatus)
{
    if (status == nullptr)
        return 0;
    HostTracing* host = hostTracing();
    if (status->tracedChildProcess(pid) != -1) {
        if (waitStatus == kContinuedStatus)
            return 0;
        if (isStop(waitStatus)) {
            host->continueStop(pid, waitStatus);
            return 1;
        }
        status->removeTracedChild(pid);
        return 0;
    }
    // The first trap of a vfork child that asked its parent's process to trace it.
    if (host->available() && isStop(waitStatus) && ((waitStatus >> 8) & 0xff) == SIGTRAP &&
        ((waitStatus >> 16) & 0xff) == 0) {
        // A status of 0x057f gets here: a stop, signal 5, no event bits. 0x3057f does not, because
        // its event byte is 3. The child is listed as its own process.
        status->addTracedChild(pid, pid);
        host->adoptVforkChild(pid);
        return 1;
    }
    return 0;
}

// The record passes to the caller, who deletes it. Null means that nothing queued matches.
PtraceStatus::PtraceRequest* TracerEvents::getNextPtraceRequest(PtraceStatus* status, pid_t pid)
{
    if (status == nullptr)
        return nullptr;
    QueueLock lock(status);
    // A wait for a process group takes events as a wait for any child does: every tracee
    // counts, whatever its group.
    return status->takeRequest(pid > 0 ? pid : -1);
}

// Returns 1 with the outputs filled, or 0 with them untouched once no matching record is left. A
// stop record is packed as a wait status: a stopStatus of 0x305 gives 0x3057f. Other records carry
// theirs ready-made.
uint32_t TracerEvents::getQueuedWaitResult(PtraceStatus* status, ThreadContext* t, pid_t pid,
                                           pid_t* outPid, int* outStatus,
                                           struct rusage* outUsage)
{
    for (;;) {
        PtraceStatus::PtraceRequest* record = getNextPtraceRequest(status, pid);
        if (record == nullptr)
            return 0;
        if (record->kind == PtraceStatus::kRequestAttach) {
            // The attach is made and the wait looks on.
            performQueuedAttach(status, t, *record);
            delete record;
            continue;
        }
        *outPid = record->pid;
        *outStatus = record->kind == PtraceStatus::kRequestStop
                         ? (record->stopStatus << 8) | 0x7f
                         : record->waitStatus;
        if (outUsage != nullptr)
            memcpy(outUsage, record->rusage, sizeof *outUsage);
        delete record;
        return 1;
    }
}

void TracerEvents::serviceAttachRequests(PtraceStatus* status, ThreadContext* t)
{
    if (status == nullptr || status->requestQueue == nullptr)
        return;
    for (;;) {
        PtraceStatus::PtraceRequest* record;
        {
            // The lock covers only the removal, so the message exchange in performQueuedAttach
            // does not run with the mutex held.
            QueueLock lock(status);
            record = status->takeAttachRequest();
        }
        if (record == nullptr)
            return;
        sigset_t saved;
        // No handler on this thread can cut in between the attach and its answer.
        SignalManager::blockAllSignals(&saved);
        performQueuedAttach(status, t, *record);
        SignalManager::restoreAllSignals(&saved);
        delete record;
    }
}

// A non-empty queue counts whatever `pid` is, since a tracee that ended is off the list while its
// record still waits to be collected.
bool TracerEvents::waitConcernsTracees(PtraceStatus* status, pid_t pid)
{
    if (status == nullptr)
        return false;
    pthread_mutex_lock(&status->mutex);
    const bool concerns = pid > 0 ? status->tracedChildProcess(pid) != -1
                                  : status->tracedChildren != nullptr;
    const bool queued = status->requestQueue != nullptr;
    pthread_mutex_unlock(&status->mutex);
    return concerns || queued;
}

// Replaces the host's end status with the one the tracee reported, if there is one. Stops and
// continues pass unchanged, and on false *waitStatus is as it was.
bool TracerEvents::substituteReportedEnd(PtraceStatus* status, pid_t pid, int* waitStatus)
{
    if (status == nullptr || isStop(*waitStatus) || *waitStatus == kContinuedStatus)
        return false;
    int32_t reported = 0;
    {
        QueueLock lock(status);
        if (!status->takeReportedEnd(pid, &reported))
            return false;
    }
    *waitStatus = reported;
    return true;
}

void TracerEvents::noticeVanishedTracees(PtraceStatus* status)
{
    if (status == nullptr || status->tracedChildren == nullptr || hostTracing()->available())
        return;
    int32_t tids[kMostTracedThreads];
    int32_t processes[kMostTracedThreads];
    uint32_t count;
    {
        QueueLock lock(status);
        count = status->tracedChildIds(tids, kMostTracedThreads);
        for (uint32_t i = 0; i < count; ++i)
            processes[i] = status->tracedChildProcess(tids[i]);
    }
    const int32_t self = int32_t(getpid());
    uint32_t vanished = 0;
    // The process checks run on the copied ids without the lock. A zombie that is this process's
    // own child is skipped, as the host's wait can still report it. Compacting in place is sound
    // because `vanished` never exceeds `i`.
    for (uint32_t i = 0; i < count; ++i) {
        if (processes[i] > 0 && processes[i] != self && isProcessZombie(processes[i]) &&
            hostParentOf(processes[i]) != self)
            tids[vanished++] = tids[i];
    }
    if (vanished == 0)
        return;
    // An end the tracee reported just before it went may still wait in the listener's socket:
    // it is given time to arrive, and the report, when it came, stands.
    struct timespec pause = {0, 20 * 1000000L};
    // The mutex is free during the pause, so a late report can still be queued.
    nanosleep(&pause, nullptr);
    QueueLock lock(status);
    for (uint32_t i = 0; i < vanished; ++i) {
        // A tracee no longer listed had its end recorded during the pause; a second record would
        // report it twice.
        if (status->tracedChildProcess(tids[i]) == -1)
            continue;
        PtraceStatus::PtraceRequest* record = new PtraceStatus::PtraceRequest;
        memset(record, 0, sizeof *record);
        record->kind = PtraceStatus::kRequestHostResult;
        record->pid = tids[i];
        // A bare signal number as a wait status reads as death by that signal; the real cause is
        // not known here.
        record->waitStatus = SIGKILL;
        status->removeTracedChild(tids[i]);
        status->appendRequest(record);
    }
}

// With host ptrace available this is false without taking the mutex.
bool TracerEvents::eventsComeByMessage(PtraceStatus* status, pid_t pid)
{
    return !hostTracing()->available() && waitConcernsTracees(status, pid);
}

void TracerEvents::performQueuedAttach(PtraceStatus* status, ThreadContext* t,
                                       const PtraceStatus::PtraceRequest& request)
{
    // The record came from another process: one whose attach cannot complete is dropped, and
    // the wait goes on with the tracees that are really there.
    const int error = hostTracing()->attach(request.pid, false);
    if (error != 0) {
        // Signal 0 only probes: the warning is given when the target still exists, and a target
        // that has gone is dropped silently.
        if (kill(request.pid, 0) == 0)
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "Failed to attach to process, tid %d, errno %d.\n",
                                             int(request.pid), error);
        return;
    }
    // The tracee is listed before the announcing process is answered, so that it is already known
    // when its first events come. A failed exchange takes it off again.
    status->addTracedChild(request.pid, request.hostPid);
    // If hostPid is itself a listed tracee, the message goes to the process recorded for it: with
    // 310 listed under process 300, to 300. Otherwise it goes to hostPid.
    const int32_t viaChild = status->tracedChildProcess(request.hostPid);
    const int32_t destination = viaChild > 0 ? viaChild : request.hostPid;
    PtraceMessage message;
    memset(&message, 0, sizeof message);
    message.kind = PTRACE_MSG_ATTACHED;
    message.senderTid = Utility::getThreadId();
    message.targetTid = request.pid;
    PtraceMessage reply;
    const bool answered = ptraceMessenger()->exchange(t, destination, message, &reply, false);
    if (answered && reply.errorFlag == 0)
        return;
    // The announcing process has gone, or does not take the attach: nobody to resume.
    status->removeTracedChild(request.pid);
    if (kill(destination, 0) != 0 && errno == ESRCH)
        return;
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "Sent attach to process %d but couldn't communicate! (res %d).\n",
                                     int(destination), answered ? reply.result : ESRCH);
}

// False leaves the signal to the caller, with *error untouched; true means the send was tried here
// and *error holds its result.
bool TracerEvents::sendTracerStopForSigstop(ThreadContext* t, int32_t target,
                                            bool threadDirected, int* error)
{
    if (target <= 0 || hostTracing()->available())
        return false;
    const int value =
        threadDirected ? TracerStopSignal::kTkillValue : TracerStopSignal::kKillValue;
    ThreadContext* own =
        threadManager != nullptr ? threadManager->findContextByTid(uint32_t(target)) : nullptr;
    // A traced thread of this very process is reached through the own pid, and the list of tracees
    // is not consulted.
    if (own != nullptr && tracerPidOf(own) != -1) {
        *error = TracerStopSignal::send(int32_t(getpid()), target, value);
        return true;
    }
    PtraceStatus* status = t != nullptr ? t->ptraceStatus : nullptr;
    if (status == nullptr)
        return false;
    // The lock is held for the lookup alone and released before the send.
    pthread_mutex_lock(&status->mutex);
    const int32_t process = status->tracedChildProcess(target);
    pthread_mutex_unlock(&status->mutex);
    if (process <= 0)
        return false;
    *error = TracerStopSignal::send(process, target, value);
    return true;
}
