// The subject-ready flag of the crash report: 0 at load, set once by start-up when the subject
// machine state is initialised and the first thread's resume point is set. While it is 0 the
// report is limited to the host side.
#ifndef HELIART_INTERACTIVETOOLS_CRASHCATCH_CRASHREPORTSTATE_H
#define HELIART_INTERACTIVETOOLS_CRASHCATCH_CRASHREPORTSTATE_H

#include <stdint.h>

extern uint8_t subjectReady;

#endif
