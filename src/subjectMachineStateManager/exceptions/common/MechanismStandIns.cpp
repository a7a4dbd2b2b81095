// Weak stand-in bodies of the host signal hook and the replay of deferred signals, until the
// fault analysis provides them.
#include "subjectMachineStateManager/common/StandIns.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <errno.h>

__attribute__((weak)) void hostSignalHook(int signo, siginfo_t* info, void* context) {
    int savedErrno = errno;
    ExceptionMechanism::dispatchHostSignal(exceptionMechanism, signo, info,
                                           static_cast<ExceptionState*>(context));
    errno = savedErrno;
}

__attribute__((weak)) void replayQueuedHostSignal(int signo, siginfo_t* info,
                                                  ExceptionState* state) {
    ExceptionMechanism::dispatchHostSignal(exceptionMechanism, signo, info, state);
}
