// A standard signal a thread sends to itself or to its own process while it blocks it is kept
// by the translator (HeldSubjectSignals::holdSent) rather than by the host: the thread's pending
// set and the process's are then told apart, and taken in the kernel's order, the thread's
// first.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SELFSENTSIGNALS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SELFSENTSIGNALS_H

#include <signal.h>
#include <stdint.h>

class ThreadContext;

// True when `info` (for the sender's thread when its si_code is SI_TKILL, else for its process)
// is now held; false when the host is to have it: a signal the thread does not block, a
// real-time one, job control, SIGCHLD, or no room.
bool holdSignalSentToSelf(ThreadContext* t, const siginfo_t* info);

// The same for the record kill (SI_USER) or tkill and tgkill (SI_TKILL) make from the sender.
bool holdSentToSelf(ThreadContext* t, uint32_t signo, int code);

#endif
