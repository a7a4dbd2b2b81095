// The host mask that follows a thread's subject mask.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTHOSTMASK_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTHOSTMASK_H

#include <signal.h>

class ThreadContext;

// Sets the calling thread's host mask to `wanted` less the signals the translator keeps
// deliverable for itself; 0 or the host's errno.
int setHostMaskFor(ThreadContext* t, const sigset_t& wanted);

#endif
