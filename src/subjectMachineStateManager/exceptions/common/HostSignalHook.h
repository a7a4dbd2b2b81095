// The one entry of every host signal the translator handles, and the replay of a signal that
// was queued while the thread held translator locks.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_HOSTSIGNALHOOK_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_HOSTSIGNALHOOK_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <signal.h>

// Sets *legitimate when a data-access fault touched memory the subject may access after all.
// Filled at start-up by the fault inspector (a higher floor); null means nothing is inspected.
typedef void (*FaultInspectionFunction)(siginfo_t* info, ExceptionState* context,
                                        bool* legitimate);
extern FaultInspectionFunction faultInspectionHook;

// Installed for every host signal with SA_SIGINFO | SA_ONSTACK and all signals blocked.
void hostSignalHook(int signo, siginfo_t* info, void* ucontext);
// Hands a queued signal to the installed mechanism without inspecting it again.
void replayQueuedHostSignal(int signo, siginfo_t* info, ExceptionState* context);

#endif
