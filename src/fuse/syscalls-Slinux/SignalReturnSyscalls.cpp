// sigreturn and rt_sigreturn: the handler's frame gives the state the thread resumes at, and
// the installed exception mechanism jumps back into the run loop there; restart_syscall.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <errno.h>

namespace {

// A DS or ES the return left null (or could not load) faults at the thread's next access through
// it, which the interpreter checks, as x86 does. A thread stopping at system calls stops at the
// call's exit first, as Linux's does, with the frame's registers and no call in ORIG_EAX.
void resumeAt(ThreadContext* thread, SubjectExecutionState state)
{
    subjectConventions->clearSyscallNumber(thread);
    PtraceStops::syscallExitStop(thread->ptraceStatus, thread, &state);
    exceptionMechanism->restartRunLoop(thread, state);
}

} // namespace

SyscallReturn SyscallHandler::sigreturn(ThreadContext* thread, bool*)
{
    resumeAt(thread, theFuse->performSigreturn(thread));
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "SyscallsHandler::Returning from sigreturn");
    return 0;
}

SyscallReturn SyscallHandler::rt_sigreturn(ThreadContext* thread, bool*)
{
    resumeAt(thread, theFuse->performRtSigreturn(thread));
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "Returning from rt_sigreturn");
    return 0;
}

// An interrupted call is made again inside the translator, so the thread never holds a restart
// block: Linux's answer without one is EINTR.
SyscallReturn SyscallHandler::restart_syscall(ThreadContext*, bool* isError)
{
    *isError = true;
    return EINTR;
}
