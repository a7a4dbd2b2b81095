// What the int 0x80 entry asks of the threads, ptrace, the system-call dispatcher, the code
// manager and the run loop: one interface, so that the entry's order and its restart rules
// can be followed and tested on their own.
#ifndef HELIART_FUSE_SLINUX_SYSCALLENTRYSERVICES_H
#define HELIART_FUSE_SLINUX_SYSCALLENTRYSERVICES_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stdint.h>

class PtraceStatus;
class ThreadContext;

class SyscallEntryServices {
public:
    virtual ~SyscallEntryServices() = default;

    virtual void releaseExclusiveExecution(ThreadContext* t) = 0;
    // Tracer stops around the call: true when the tracer changed the state.
    virtual bool syscallEntryStop(ThreadContext* t, SubjectExecutionState* state) = 0;
    virtual bool syscallExitStop(ThreadContext* t, SubjectExecutionState* state) = 0;
    // Runs the handler of the call in orig_eax; it stores its result with setSyscallReturn.
    virtual void dispatchSyscall(ThreadContext* t) = 0;
    virtual void checkAffinityMask(ThreadContext* t) = 0;
    // Long-jumps into the run loop when the thread was asked to restart.
    virtual void restartIfInterrupted(ThreadContext* t, uint32_t eip, uint64_t word) = 0;
    // True when all translated code was discarded.
    virtual bool flushIfRequested(ThreadContext* t) = 0;
    [[noreturn]] virtual void resumeRunLoop(ThreadContext* t, uint32_t eip, uint64_t word) = 0;
    virtual void checkExclusiveExecution(ThreadContext* t, SubjectExecutionState state) = 0;
    // Clears the defer-signals byte and delivers a pending signal at the state.
    virtual void leaveTranslator(ThreadContext* t, SubjectExecutionState state) = 0;

    // The tracer's pid, -1 when the thread is not traced.
    virtual int32_t tracerPid(ThreadContext* t) = 0;
    virtual void setDeferredRestart(ThreadContext* t, uint32_t number) = 0;
    virtual bool hasSubjectHandler(ThreadContext* t, int signo) = 0;
    // The subject's sigaction flags of a signal (SA_RESTART and the others).
    virtual uint32_t subjectActionFlags(ThreadContext* t, int signo) = 0;
};

// The system-call layer's dispatcher, which the interim services' dispatchSyscall runs; the
// system-call layer installs it at start-up. While none is installed every call keeps the
// ENOSYS preset of the entry.
typedef void (*SyscallDispatcher)(ThreadContext* t);
void setSyscallDispatcher(SyscallDispatcher dispatcher);
SyscallDispatcher syscallDispatcher();

// The ptrace stops around a call (PtraceStops' entry and exit stops), put in force as ptrace is
// installed; without them no thread stops. Each answers 1 when the tracer changed the state.
typedef uint32_t (*PtraceSyscallStop)(PtraceStatus* status, ThreadContext* t,
                                      SubjectExecutionState* state);
void setPtraceSyscallStops(PtraceSyscallStop entry, PtraceSyscallStop exit);

// The services in force (the interim ones until the owners' exist).
SyscallEntryServices* syscallEntryServices();
void setSyscallEntryServices(SyscallEntryServices* services);

#endif
