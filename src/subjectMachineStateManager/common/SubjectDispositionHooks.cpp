/*
 * Supplies the initial hook table: one handler ends the process unless the signal is ignored by
 * default, the other just answers restart.
 */
#include "subjectMachineStateManager/common/SubjectDispositionHooks.h"

#include "utility/Utility.h"

#include <unistd.h>

namespace {

bool defaultActionIgnores(int signo)
{
    return signo == SIGCHLD || signo == SIGCONT || signo == SIGURG || signo == SIGWINCH;
}

HandleResponse endUnlessIgnored(siginfo_t* info, ExceptionState*, ThreadContext*)
{
    const int signo = info->si_signo & 0xFFFFFF;
    if (defaultActionIgnores(signo))
        return HANDLE_RESTART;
    Utility::raiseWithDefaultAction(signo);
    // Reached only if the raise returns; SIGTERM (15) then gives status 143.
    _exit(128 + signo);
}

HandleResponse resume(siginfo_t*, ExceptionState*, ThreadContext*)
{
    return HANDLE_RESTART;
}

} // namespace

SubjectDispositionHooks subjectDispositionHooks = {endUnlessIgnored, resume};
