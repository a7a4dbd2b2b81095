// The tracer side's bookkeeping: the events its tracees report wait in the tracer thread's
// queue until a wait takes them; the host's state changes of host-traced threads are serviced
// here; a new traced thread that announced itself is attached to when the tracer next waits.
#ifndef HELIART_FUSE_PTRACE_SLINUX_TRACEREVENTS_H
#define HELIART_FUSE_PTRACE_SLINUX_TRACEREVENTS_H

#include "subjectMachineStateManager/common/PtraceStatus.h"

#include <stdint.h>
#include <sys/resource.h>
#include <sys/types.h>

class TracerEvents {
public:
    // Services every host state change of the traced threads without blocking: stops are
    // continued, an exit or death is queued as a host result and the thread is forgotten.
    static void pollTracedChildren(PtraceStatus* status, ThreadContext* t);
    // For a result of the wait emulation's own host wait: 1 when it belongs to the ptrace
    // machinery and must not reach the subject.
    static uint32_t consumeTracedChildStop(PtraceStatus* status, ThreadContext* t, pid_t pid,
                                           int waitStatus);
    // 1 with a queued result for a wait on `pid` (Linux's pid argument), attaching to announced
    // threads on the way; 0 when none is queued.
    static uint32_t getQueuedWaitResult(PtraceStatus* status, ThreadContext* t, pid_t pid,
                                        pid_t* outPid, int* outStatus, struct rusage* outUsage);
    // The record a wait on `pid` takes (-1 the head; 0 and other negative pids, a wait for a
    // process group, take events as -1 does); null when none. Under the mutex, all host
    // signals blocked.
    static PtraceStatus::PtraceRequest* getNextPtraceRequest(PtraceStatus* status, pid_t pid);
    // Attaches to every thread that announced itself (before a sigsuspend).
    static void serviceAttachRequests(PtraceStatus* status, ThreadContext* t);
    // True when a wait on `pid` may be answered by a traced thread's event.
    static bool waitConcernsTracees(PtraceStatus* status, pid_t pid);
    // A host end (exit or death) of child `pid` in the form its subject reported it, when it
    // did: *waitStatus is replaced and true returned.
    static bool substituteReportedEnd(PtraceStatus* status, pid_t pid, int* waitStatus);
    // Tracees whose process ended without a report, which only SIGKILL (or a translator's
    // crash) can do, and that are not host children (whose end the host wait gives): their
    // deaths by SIGKILL are queued, as Linux shows a tracer its tracee's end.
    static void noticeVanishedTracees(PtraceStatus* status);
    // True when such events come only as messages (no host tracing), so that a blocked host
    // wait would hear of them only through the wake-up signal.
    static bool eventsComeByMessage(PtraceStatus* status, pid_t pid);

    // Where the host has no ptrace a SIGSTOP for a traced thread (of this process, or a tracee
    // of the caller) would stop its whole translator process for good: the thread gets the
    // tracer-stop signal instead and stops for its tracer. True when that was done, with the
    // errno of the send in *error. `threadDirected`: sent with tkill or tgkill.
    static bool sendTracerStopForSigstop(ThreadContext* t, int32_t target, bool threadDirected,
                                         int* error);

private:
    static void performQueuedAttach(PtraceStatus* status, ThreadContext* t,
                                    const PtraceStatus::PtraceRequest& request);
};

#endif
