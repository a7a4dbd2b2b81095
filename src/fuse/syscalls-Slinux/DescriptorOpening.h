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

// A descriptor that an open gave the program (`fd`, when no error is set) kept only when its
// number lies in the program's table. The host, whose limit leaves room above the table for
// the translator's own descriptors, hands out numbers there once the table is full: such a
// descriptor could never be used or closed by the program and would fill that room, so it is
// closed again and the open fails as at the program's limit (EMFILE).
SyscallReturn keepOpenedInTable(ThreadContext* t, bool* isError, SyscallReturn fd);

// Subject open flags in the host's numbering.
int hostOpenFlags(uint32_t subjectFlags);
// Host status flags (F_GETFL) in the x86 numbering; bits without an x86 meaning are dropped.
uint32_t subjectOpenFlags(uint32_t hostFlags);

#endif
