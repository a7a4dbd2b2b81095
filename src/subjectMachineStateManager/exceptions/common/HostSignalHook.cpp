// The host signal hook: inspection of data-access faults, then the installed mechanism.
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"

#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/ForkLockedStretch.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <errno.h>
#include <string.h>

static_assert(sizeof(ExceptionState) == 1440, "the 64-bit PowerPC ucontext image");

FaultInspectionFunction faultInspectionHook = nullptr;

void hostSignalHook(int signo, siginfo_t* info, void* ucontext)
{
    const int savedErrno = errno;
    if (signo == SIGBUS)
        repairHostBusAddress(info);
    if (forkLockedStretch::waitsForEnd(signo, info) &&
        forkLockedStretch::putBack(signo, info, ucontext)) {
        errno = savedErrno;
        return;
    }
    // The mechanism works on a copy on the signal stack; its changes (registers, NIP) are
    // copied back so that they take effect when the handler returns.
    ExceptionState local;
    memcpy(&local, ucontext, sizeof local);
    bool legitimate = false;
    if (faultInspectionHook != nullptr)
        faultInspectionHook(info, &local, &legitimate);
    if (legitimate) {
        // The page tables allow the access now: the kernel resumes the unchanged context and
        // the instruction runs again.
        errno = savedErrno;
        return;
    }
    ExceptionMechanism::dispatchHostSignal(exceptionMechanism, signo, info, &local);
    memcpy(ucontext, &local, sizeof local);
    errno = savedErrno;
}

void replayQueuedHostSignal(int signo, siginfo_t* info, ExceptionState* context)
{
    ExceptionMechanism::dispatchHostSignal(exceptionMechanism, signo, info, context);
}
