// Pending signals the subject blocks that Linux would have kept pending. The host must leave
// some signals open whatever the subject blocks (sent SIGSEGV, SIGBUS, SIGILL and SIGFPE;
// SIGCHLD while the translator reaps children), so one of them can cut a host call short; the
// kernel never wakes a task for a blocked signal, so the call is to go on.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_BLOCKEDPENDINGSIGNALS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_BLOCKEDPENDINGSIGNALS_H

#include <signal.h>

class ThreadContext;

// The thread's pending signals that `mask` blocks and that were sent by a process (or are a
// child's SIGCHLD) are set aside as pending for the subject, in order, until one the mask lets
// in (or the translator's own prod, or a tracer's stop) comes first. True when at least one
// was. For the fully precise mechanism, where signals taken during host calls wait as pending.
bool setAsideBlockedSignals(ThreadContext* t, const sigset_t* mask);

#endif
