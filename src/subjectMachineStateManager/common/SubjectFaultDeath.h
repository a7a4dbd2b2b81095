// A fault of the subject's own instruction that no subject handler takes is the subject's death,
// not the translator's crash: the crash catcher asks this hook first. The process environment
// fills it at start-up.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTFAULTDEATH_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SUBJECTFAULTDEATH_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <signal.h>

// Ends the process by the signal, as the x86 kernel would, when the host fault is one of the
// subject's accesses; returns when it is not (the translator's own fault). Null: always returns.
extern void (*subjectFaultDeath)(int hostSignal, siginfo_t* info, ExceptionState* state);

#endif
