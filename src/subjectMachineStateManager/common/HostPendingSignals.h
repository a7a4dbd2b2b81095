// The subject's blocked signals that the host holds (sent by other processes, or by the
// subject where the translator does not hold them), taken into the translator's tables with
// their class: the thread's own or the process's. Only then can they be merged with those the
// translator holds in the kernel's order, the thread's first; the host's records alone do not
// say whom a signal was sent to.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HOSTPENDINGSIGNALS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HOSTPENDINGSIGNALS_H

#include <signal.h>
#include <stdint.h>

class ThreadContext;

class HostPendingSignals {
public:
    // Moves the host's pending signals of `set` (the subject's numbers) to the thread's parked
    // list or the process's kept ones, in the order the host would hand them out, while there
    // is room; what does not fit stays with the host. No host call for an empty set, one when
    // none is pending.
    static void absorb(ThreadContext* t, const sigset_t* set);
    // The same for the signals a mask change lets in: blocked under `before`, open under `after`.
    static void absorbOpened(ThreadContext* t, const sigset_t* before, const sigset_t* after);
};

#endif
