/*
 * Filters signals a thread sends itself by number, then by its blocked mask, before offering them
 * to HeldSubjectSignals; callers without a siginfo record have one built first and pass through
 * the same filter.
 */
#include "fuse/syscalls-Slinux/SelfSentSignals.h"

#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>
#include <unistd.h>

bool holdSignalSentToSelf(ThreadContext* t, const siginfo_t* info)
{
    const int signo = info->si_signo;
    // Job control acts when the signal is sent and SIGCHLD is reaped: the host sees those.
    if (signo <= 0 || signo >= 32 || signo == SIGKILL || signo == SIGSTOP || signo == SIGCONT ||
        signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU || signo == SIGCHLD)
        return false;
    if (sigismember(&t->subjectSignalMask, signo) != 1)
        return false;
    return HeldSubjectSignals::holdSent(t, info);
}

bool holdSentToSelf(ThreadContext* t, uint32_t signo, int code)
{
    // Signal 0 only probes whether the target exists, so there is nothing to hold.
    if (signo == 0 || signo >= 32)
        return false;
    siginfo_t info;
    // Fields not set below must read as zero, not stack leftovers.
    memset(&info, 0, sizeof info);
    info.si_signo = int(signo);
    info.si_code = code;
    info.si_pid = ::getpid();
    info.si_uid = ::getuid();
    return holdSignalSentToSelf(t, &info);
}
