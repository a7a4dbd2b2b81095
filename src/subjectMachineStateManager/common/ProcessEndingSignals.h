// The signals whose arrival ends the process with no handler run: the host action is the
// default, and that default terminates (the subject leaves such a signal at its default). A mask
// the translator sets to keep signals out while it works or waits may leave these open wherever
// the subject does not block them: they run no code, so nothing the mask guards is disturbed, and
// the process ends at once as on x86 instead of waiting for a thread to reach a stop it may
// never reach.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_PROCESSENDINGSIGNALS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_PROCESSENDINGSIGNALS_H

#include <signal.h>

namespace processEndingSignals {

// Whether Linux's default action for the standard signal is to terminate the process (no core).
bool defaultTerminates(int signo);
// Where the host action of signo is set or learnt: whether it is now the default.
void note(int signo, bool hostDefault);
// Whether the signal, arriving now, would end the process with no handler run.
bool endsProcess(int signo);
// The whole record, for a vfork child that runs in the parent's memory and may change its own
// actions before its execve: the parent puts its record back.
unsigned long saved();
void restore(unsigned long record);
// Takes those the subject's mask does not block out of *mask.
void openIn(sigset_t* mask, const sigset_t* subjectMask);
// Blocks every signal of the calling thread (the C library's own too) but those, for a stretch
// that takes locks handlers use or may wait long (a fork, a vfork, a thread's creation); the old
// mask goes to *saved. A host that refuses is reported, in the name of `caller`.
void blockAllButThem(const sigset_t* subjectMask, sigset_t* saved, const char* caller);

} // namespace processEndingSignals

#endif
