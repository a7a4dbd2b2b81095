/*
 * Builds a siginfo_t from an exception record and hands it, with the state read from the thread's
 * registers, to the installed mechanism; with none installed, nothing is raised.
 */
#include "irConstructor/Sx86/X86SubjectExceptions.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <signal.h>
#include <string.h>

void raiseSubjectException(ThreadContext* thread, const SubjectException& exception)
{
    thread->inTranslator = 1;
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, thread);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // kGeneralProtection (vector 13, signal 11) gives 0x0D00000B, so a reader must mask off the
    // top byte to get the signal number.
    info.si_signo = int(uint32_t(exception.trap) << 24 | exception.signal);
    info.si_errno = 0;
    info.si_code = exception.code;
    uint64_t address = exception.addressIsEip ? state.subjectAddress() : 0;
    info.si_addr = reinterpret_cast<void*>(address);
    if (exceptionMechanism != nullptr)
        exceptionMechanism->raiseSubjectSignal(thread, &info, state);
}
