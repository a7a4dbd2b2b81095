// The new program's signal state from the hand-over record.
#include "fuse/syscalls-Slinux/ExecveSignalHandOver.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/common/ExecData.h"
#include "fuse/syscalls-Slinux/SignalActionSyscalls.h"
#include "fuse/syscalls-Slinux/SubjectSignalSets.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Restores the mask first, then the ignored actions, and adopts the kept pending signals last,
// when both are in place.
void takeOverExecSignals(ThreadContext* t, const ExecHandOver& handOver)
{
    const ExecData& record = handOver.record;
    // Merged by OR, so signals already blocked in the thread stay blocked.
    setHostSetWord(&t->subjectSignalMask, 0,
                   hostSetWord(t->subjectSignalMask, 0) | record.blockedSignals);
    // Runs after the merge, so it also covers bits that came from the record.
    dropUnblockableSignals(&t->subjectSignalMask);
    for (int signo = 1; signo <= 64; ++signo) {
        // Signal n is bit n - 1: signal 13 is tested with 0x1000.
        if ((record.ignoredSignals & (uint64_t(1) << (signo - 1))) == 0 || signo == SIGKILL ||
            signo == SIGSTOP)
            continue;
        // A failure is only reported, and the remaining signals are still handled.
        if (int error = ignoreSubjectSignal(t, signo))
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "signal %d not kept ignored across execve (%d)",
                                             signo, -error);
    }
    HeldSubjectSignals::adoptFromExec(t, handOver.keptSignals, record.keptSignalCount,
                                      record.threadKeptSignalCount);
}
