// The tracee side of ptrace: how a traced thread reports a stop to its tracer, parks until the
// tracer restarts it, and takes back what the tracer changed; the system-call stops; and the
// process's preparation for tracing and its undoing.
#ifndef HELIART_FUSE_PTRACE_SLINUX_PTRACESTOPS_H
#define HELIART_FUSE_PTRACE_SLINUX_PTRACESTOPS_H

#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

class PtraceStops {
public:
    // The wait status a stop reports: the signal with the event's bits where its option is set.
    static int32_t stopStatus(const PtraceStatus* status, uint32_t event, int stopSignal);

    // Makes `tracerTid` (hosted by process `tracerProcess`, -1: looked up) the tracer.
    static void setTracer(PtraceStatus* status, int32_t tracerTid, int32_t tracerProcess);

    static void becomePtraced(PtraceStatus* status, ThreadContext* t);
    // The untraced state (options cleared, the stop ended); the caller holds the mutex.
    static void forgetTracer(PtraceStatus* status);
    static void detachTraced(PtraceStatus* status, ThreadContext* t);

    // Reports the stop and parks until the tracer restarts the thread. `delivered` is the
    // signal a signal-delivery stop is for (its record is the stop's siginfo); a restart with
    // its signal delivers that record as the tracer left it.
    static void waitForRestart(PtraceStatus* status, ThreadContext* t, uint32_t event,
                               SubjectExecutionState* state, int stopSignal, siginfo_t* signalOut,
                               bool* hasSignal, bool* stateChanged,
                               const siginfo_t* delivered = nullptr);
    static void notifyTracer(PtraceStatus* status, ThreadContext* t, uint32_t event, int32_t wait);

    // 1 when the tracer changed the state (the caller re-enters the run loop with it).
    static uint32_t syscallEntryStop(PtraceStatus* status, ThreadContext* t,
                                     SubjectExecutionState* state);
    static uint32_t syscallExitStop(PtraceStatus* status, ThreadContext* t,
                                    SubjectExecutionState* state);

    // The exit stop (PTRACE_O_TRACEEXIT) as the thread begins to end, its wait status in the
    // event message.
    static void exitStop(PtraceStatus* status, ThreadContext* t, int waitStatus);
    // The thread's end with exit status `status`, told to a tracer that the host does not tell
    // (one that is not the process's parent, on a host without ptrace).
    static void reportExit(PtraceStatus* status, ThreadContext* t, int exitStatus);
    // The same for any end, as a wait status. A death by a signal goes to a parent tracer too,
    // which notes it before this returns: the host process may be unable to die of the
    // subject's signal (qemu keeps 63 and 64), and the parent's wait then shows the subject's.
    static void reportEnd(PtraceStatus* status, ThreadContext* t, int waitStatus);

    static void addPendingSignal(PtraceStatus* status, ThreadContext* t, const siginfo_t& info);
    static void waitForTracerState(PtraceStatus* status, int32_t value);
    static void notifyParentOfTracedChild(PtraceStatus* status, ThreadContext* t, pid_t hostPid,
                                          pid_t tid);

    // After a signal stop: an interrupted call runs again (EAX its number, ORIG_EAX -1, EIP
    // back over the int 0x80).
    static void restartInterruptedSyscall(PtraceStatus* status, ThreadContext* t,
                                          SubjectExecutionState* state);

    // How long a parked thread waits before it asks whether its tracer still lives; tests
    // shorten it.
    static long tracerProbeMilliseconds;
};

#endif
