// Setting aside the pending signals a mask blocks, as the kernel keeps them pending.
#include "subjectMachineStateManager/common/BlockedPendingSignals.h"

#include "platform/HostSignals.h"
#include "platform/TracerStopSignal.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ReapedChildren.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Drains the thread's pending signals from the front, taking each out of the thread before it is
// settled or parked, and stops at the first that must not wait.
bool setAsideBlockedSignals(ThreadContext* t, const sigset_t* mask)
{
    if (t->signalPending == 0)
        return false;
    const int32_t tracer = t->ptraceStatus != nullptr ? t->ptraceStatus->tracerProcess : -1;
    bool setAside = false;
    sigset_t saved;
    // With every signal blocked, no handler can change the pending record between the tests and
    // the take.
    SignalManager::blockAllSignals(&saved);
    while (t->signalPending != 0) {
        const siginfo_t& pending = t->pendingSigInfo;
        if (HostSignals::isInterruptProd(&pending) || TracerStopSignal::matches(&pending, tracer))
            break;
        const int signo = HeldSubjectSignals::plainNumber(&pending);
        if (sigismember(mask, signo) != 1)
            break;
        // SIGCHLD is exempt from the next test because the kernel sends it with a positive
        // si_code, such as CLD_EXITED (1).
        const bool child = signo == SIGCHLD;
        // A fault of the thread's own is no sent signal: it cannot wait.
        if (!child && pending.si_code > 0)
            break;
        // A copy is needed because `pending` refers to the thread's own record, which the take
        // works on.
        siginfo_t info;
        HeldSubjectSignals::take(t, &info);
        // A SIGCHLD is parked only when settleBlocked returns false.
        if (!child || !reapedChildren::settleBlocked(t, &info, mask))
            HeldSubjectSignals::parkOrPass(t, &info);
        setAside = true;
    }
    SignalManager::restoreAllSignals(&saved);
    return setAside;
}
