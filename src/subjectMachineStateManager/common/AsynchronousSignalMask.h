// The synchronous fault signals, which no mask the translator sets may block while subject code
// or translator code that touches subject memory runs, and blocking every other signal around a
// sequence that a signal taken between its accesses would restart after it had begun writing.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ASYNCHRONOUSSIGNALMASK_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_ASYNCHRONOUSSIGNALMASK_H

#include <signal.h>

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP: the faults of a thread's own accesses and
// instructions. Guards, stack growth, consistency and code-write faults are caught through them;
// blocked, the host ends the whole process at the first one.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// Takes the fault signals out of *mask.
void openFaultSignals(sigset_t* mask);

// Takes SIGILL and SIGFPE out of a host mask that follows the subject's. qemu user mode dies of
// either one sent by kill or sigqueue while the process blocks it; open, it reaches the
// translator, which keeps one the subject blocks until its mask opens.
void openSentFaultSignals(sigset_t* mask);

// Whether a thread running subject code under `mask` would die of a fault the translator must
// catch: SIGSEGV or SIGBUS blocked, or another fault signal blocked that the subject itself does
// not block (one it blocks ends the process on Linux too).
bool blocksTranslatorFaults(const sigset_t* mask, const sigset_t* subjectMask);

// Blocks all signals of the calling thread but the fault signals, and stores the mask it had
// in *saved for pthread_sigmask.
void blockAsynchronousSignals(sigset_t* saved);

#endif
