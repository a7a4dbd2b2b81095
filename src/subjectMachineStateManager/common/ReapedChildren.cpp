// Reaping ended children for a subject that does not wait for them.
#include "subjectMachineStateManager/common/ReapedChildren.h"

#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>

namespace reapedChildren {

// Collects ended children with waits that do not block and drops their status, for a subject whose
// SIGCHLD action asks for it. The same test opens the host mask to SIGCHLD, and a SIGCHLD that
// came while blocked runs the reaping before it is parked or dropped.
void reapEnded(ThreadContext* t)
{
    if (t == nullptr || t->signalActions == nullptr || !t->signalActions->childrenAreReaped(t))
        return;
    int32_t tracee = 0;
    if (t->ptraceStatus != nullptr && t->ptraceStatus->tracedChildIds(&tracee, 1) != 0)
        return;
    // waitid sets errno, to ECHILD once no child is left, so the caller's value is put back after
    // the loop.
    const int savedErrno = errno;
    for (;;) {
        siginfo_t info;
        // With children left but none ended, waitid returns 0 too; the zeroed si_pid tells that
        // case from a reaped child.
        memset(&info, 0, sizeof info);
        // Ends only: a stopped child stays to be continued.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | __WALL) != 0 || info.si_pid == 0)
            break;
    }
    errno = savedErrno;
}

void openChildSignal(ThreadContext* t, sigset_t* hostMask)
{
    if (t != nullptr && t->signalActions != nullptr && t->signalActions->childrenAreReaped(t))
        sigdelset(hostMask, SIGCHLD);
}

bool settleBlocked(ThreadContext* t, const siginfo_t* info, const sigset_t* subjectMask)
{
    if (t == nullptr || HeldSubjectSignals::plainNumber(info) != SIGCHLD ||
        sigismember(subjectMask, SIGCHLD) != 1)
        return false;
    reapEnded(t);
    // An ignored signal is never pending.
    if (t->signalActions->handlerOf(SIGCHLD, t) != SubjectSignalActionTable::kHandlerIgnore)
        HeldSubjectSignals::parkOrPass(t, info);
    return true;
}

} // namespace reapedChildren
