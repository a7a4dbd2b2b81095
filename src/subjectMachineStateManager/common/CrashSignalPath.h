// The way a host signal fatal to the translator leaves the process: the crash report's signal
// path, which start-up fills once the crash catcher is linked in. Lower floors call
// catchFatalHostSignal and never see the report itself.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_CRASHSIGNALPATH_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_CRASHSIGNALPATH_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <signal.h>

typedef void (*CrashSignalPathFunction)(int hostSignal, siginfo_t* info, ExceptionState* state);

// Null until start-up installs the crash report (tests of the lower floors run without it).
extern CrashSignalPathFunction crashSignalPath;

// A fault of the subject's own access ends the process as x86 would (subjectFaultDeath);
// anything else goes to the crash report, or, without one, ends the process by the signal
// after one line on standard error. Never returns.
[[noreturn]] void catchFatalHostSignal(int hostSignal, siginfo_t* info, ExceptionState* state);

#endif
