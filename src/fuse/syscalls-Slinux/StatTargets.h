// The host's 64-bit stat record of a subject path or descriptor, from the kind that serves it
// or from the host, corrected for the subject world: escape symlinks stand for their targets,
// link texts that carry the world root are as long as the subject sees them, and directories
// count escape-symlinked subdirectories.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_STATTARGETS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_STATTARGETS_H

#include "fuse/Slinux/FileSyscallType.h"

class ThreadContext;

SyscallReturn statTarget(ThreadContext* t, bool* isError, const char* subjectPath,
                         TargetStat64* st);
SyscallReturn lstatTarget(ThreadContext* t, bool* isError, const char* subjectPath,
                          TargetStat64* st);
SyscallReturn fstatTarget(ThreadContext* t, bool* isError, int fd, TargetStat64* st);

// The corrections after a host stat of the jailed path: a directory's link count.
void correctDirectoryLinkCount(const char* hostPath, TargetStat64* st);

#endif
