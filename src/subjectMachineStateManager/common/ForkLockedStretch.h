// While a thread holds the translator's locks for a fork, the only signals it leaves open are
// those that end the process with no handler. Another thread may give one of them a handler
// meanwhile; that handler would then run here and wait for a lock this thread holds. The host
// signal hook asks this first and puts such a signal back, blocked, until the locks are gone.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_FORKLOCKEDSTRETCH_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_FORKLOCKEDSTRETCH_H

#include <signal.h>

namespace forkLockedStretch {

void enter();
void leave();
bool isInside();

// Whether a signal that arrives inside the stretch waits for its end: every signal but a fault
// of the thread's own instruction, which cannot wait.
bool waitsForEnd(int signo, const siginfo_t* info);

// Leaves the signal pending on this thread and blocked in the mask the handler returns to
// (`ucontext`), so that it arrives once the stretch's caller restores its mask. False when the
// host refused to queue it again.
bool putBack(int signo, const siginfo_t* info, void* ucontext);

} // namespace forkLockedStretch

#endif
