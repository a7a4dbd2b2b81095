// The process's host signals while any of its threads is traced: every signal must reach the
// ptrace handler, which stops the thread for its tracer before the signal goes on.
#ifndef HELIART_FUSE_PTRACE_SLINUX_PTRACESIGNALSETUP_H
#define HELIART_FUSE_PTRACE_SLINUX_PTRACESIGNALSETUP_H

#include "subjectMachineStateManager/common/HandleResponse.h"

#include <signal.h>

class ThreadContext;

class PtraceSignalSetup {
public:
    // Once per process: the ptrace handler in every chain's error slot and the translator's
    // host action for every signal left at the default or ignored.
    static void prepareProcess(ThreadContext* t);
    // When no thread of the process is traced any more: the handlers leave the chains and the
    // host actions that prepareProcess installed go back to the subject's dispositions.
    static void undoIfNoneTraced(ThreadContext* t);
    static bool prepared();

    // The error-slot handler: a signal for a traced thread stops it for its tracer first.
    static HandleResponse handleSignalUnderPtrace(siginfo_t* info, ExceptionState* state,
                                                  ThreadContext* t);
    // The tracer-stop signal: a traced thread stops as for SIGSTOP, an untraced one swallows it.
    static HandleResponse handleTracerStop(siginfo_t* info, ExceptionState* state,
                                           ThreadContext* t);

    // True when the signal number is one the translator's C library keeps (32, 33) or that
    // cannot be caught (SIGKILL, SIGSTOP): tracing never touches its host action.
    static bool hostActionKept(int signo);
};

#endif
