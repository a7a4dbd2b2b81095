// sigreturn and rt_sigreturn: the handler's frame gives the state the thread resumes at, and
// the installed exception mechanism jumps back into the run loop there.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

SyscallReturn SyscallHandler::sigreturn(ThreadContext* thread, bool*)
{
    exceptionMechanism->restartRunLoop(thread, theFuse->performSigreturn(thread));
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "SyscallsHandler::Returning from sigreturn");
    return 0;
}

SyscallReturn SyscallHandler::rt_sigreturn(ThreadContext* thread, bool*)
{
    exceptionMechanism->restartRunLoop(thread, theFuse->performRtSigreturn(thread));
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "Returning from rt_sigreturn");
    return 0;
}
