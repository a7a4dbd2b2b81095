// A host fault at one of the subject's own accesses (generated code, the interpreter's and the
// accessors' known sites) that no subject handler takes ends the process as the x86 kernel ends
// it: by the signal, quietly, never as the translator's crash.
#ifndef HELIART_FUSE_SLINUX_SX86_SUBJECTFAULTENDING_H
#define HELIART_FUSE_SLINUX_SX86_SUBJECTFAULTENDING_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <signal.h>

class ThreadContext;

class SubjectFaultEnding {
public:
    // Fills the crash catcher's hook.
    static void install();
    // A fault the kernel raised (si_code > 0) at a host instruction that made a subject access.
    static bool isSubjectAccessFault(const siginfo_t* info, const ExceptionState* state);
    // Ends the process by the signal when the fault is the subject's and the subject has no
    // handler for it; returns otherwise.
    static void endIfSubjectFault(int hostSignal, siginfo_t* info, ExceptionState* state);
    // The same for the given thread and its subject signal number.
    static void endIfSubjectFaultOf(ThreadContext* t, int signo, const siginfo_t* info,
                                    const ExceptionState* state);
    // Ends the process by signo's default action, as the kernel ends a process whose request it
    // cannot complete (a sigreturn frame it cannot read, a signal frame that does not fit);
    // when the host refuses the signal, the report ends it.
    [[noreturn]] static void endBySignal(int signo);
};

#endif
