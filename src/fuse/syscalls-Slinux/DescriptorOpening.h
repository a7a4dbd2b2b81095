// The host open of a jailed path and the entry it leaves in the descriptor table, shared by
// open, openat and the kinds that open the world's own file.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DESCRIPTOROPENING_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DESCRIPTOROPENING_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class ThreadContext;

// openat(dirfd, jailedPath, hostFlags, mode) on the host. On success the descriptor gets an
// entry (type code from the host classification when `classify`, else 0; `recordedPath`, the
// full jailed path, without trailing slashes; the file system's magic) and its identity record
// is marked for refill.
SyscallReturn openJailedPath(ThreadContext* t, bool* isError, int dirfd, const char* jailedPath,
                             const char* recordedPath, int hostFlags, int mode, bool classify);

// Subject open flags in the host's numbering.
int hostOpenFlags(uint32_t subjectFlags);
// Host status flags (F_GETFL) in the x86 numbering; bits without an x86 meaning are dropped.
uint32_t subjectOpenFlags(uint32_t hostFlags);

#endif
