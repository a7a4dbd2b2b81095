// The process environment's side of signal handling, reached from the signal chains and the
// exception mechanisms through hooks that it fills when it installs its host handlers.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SIGNALDELIVERYHOOKS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SIGNALDELIVERYHOOKS_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <signal.h>

class ThreadContext;

struct SignalDeliveryHooks {
    // The host action call: 0, or the negated errno.
    int (*hostSigaction)(int signo, const struct sigaction* action, struct sigaction* old);
    // The subject's number for a host signal record's si_signo.
    int (*subjectSignalFromTarget)(int hostSignal);
    // Runs the subject's handler for the signal of `info` on t: a HandleResponse, with t's
    // pending state at the handler.
    int (*setupSignalFrame)(ThreadContext* t, int hostSignal, SubjectExecutionState interrupted,
                            ExceptionState* state, siginfo_t* info);
};

// Until the process environment fills them: the C library's sigaction, the low 24 bits of
// si_signo (the top byte may carry an x86 trap number), and a handler entered without a frame
// (enough for threads that never return from their handlers, as in the chains' own tests).
extern SignalDeliveryHooks signalDeliveryHooks;

#endif
