// Blocking every signal but the synchronous faults, around a sequence that a signal taken
// between its accesses would restart after it had begun writing.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ASYNCHRONOUSSIGNALMASK_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ASYNCHRONOUSSIGNALMASK_H

#include <signal.h>

// Blocks all signals of the calling thread but SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP (the
// faults of its own accesses), and stores the mask it had in *saved for pthread_sigmask.
void blockAsynchronousSignals(sigset_t* saved);

#endif
