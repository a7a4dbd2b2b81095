// The translator's own threads (the daemon channel's listener, the host's helpers) share the
// host process with the subject's threads but are none of them: calls that name a thread by
// its id answer for them as the kernel answers for a thread that does not exist (ESRCH).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_TRANSLATOROWNTHREADS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_TRANSLATOROWNTHREADS_H

#include <stdint.h>

// True when `tid` is a thread of this host process that is no subject thread.
bool isTranslatorOwnThread(int32_t tid);

// True when a descriptor owner (F_SETOWN, SIOCSPGRP: a process, or a group as its negative)
// names one of those threads: the kernel would send the descriptor's signals to it.
bool namesTranslatorOwnThread(int32_t owner);

#endif
