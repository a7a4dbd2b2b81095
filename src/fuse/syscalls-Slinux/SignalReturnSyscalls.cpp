// sigreturn and rt_sigreturn: the handler's frame gives the state the thread resumes at, and
// the installed exception mechanism jumps back into the run loop there; restart_syscall.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86SubjectExceptions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <errno.h>
#include <initializer_list>
#include <signal.h>
#include <string.h>

namespace {

// The frame's state, unless it left DS or ES null (a selector the return could not load): x86
// faults at the next access through them, general protection (SIGSEGV, SI_KERNEL), which the
// translator, whose accesses ignore those two, raises at the return itself.
void resumeAt(ThreadContext* thread, SubjectExecutionState state)
{
    for (RegisterID reg : {REG_DS, REG_ES}) {
        if (X86DataManagement::getRegister(thread, nullptr, reg, 0) != 0)
            continue;
        const SubjectException& fault = kGeneralProtection;
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = int(uint32_t(fault.trap) << 24 | fault.signal);
        info.si_code = fault.code;
        thread->inTranslator = 1;
        exceptionMechanism->raiseSubjectSignal(thread, &info, state);
    }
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
