// Bodies of the path calls that have a plain form and an *at form: the plain call is its *at
// form relative to the working directory (AT_FDCWD). Each reads its subject strings, brings
// them into the subject world, offers the call to an emulated kind and otherwise makes the
// host call on the jailed paths.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PATHCALLBODIES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PATHCALLBODIES_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class ThreadContext;

// unlinkat: flags 0x200 (AT_REMOVEDIR) removes a directory.
SyscallReturn unlinkPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t path,
                           uint32_t flags);
SyscallReturn renamePathsAt(ThreadContext* t, bool* isError, int oldDirfd, uint32_t oldPath,
                            int newDirfd, uint32_t newPath);
// linkat: flags 0x400 (AT_SYMLINK_FOLLOW) links what the old path's last link names.
SyscallReturn linkPathsAt(ThreadContext* t, bool* isError, int oldDirfd, uint32_t oldPath,
                          int newDirfd, uint32_t newPath, uint32_t flags);
SyscallReturn symlinkPathAt(ThreadContext* t, bool* isError, uint32_t text, int newDirfd,
                            uint32_t newPath);
SyscallReturn readlinkPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t path,
                             uint32_t buffer, int32_t size);
SyscallReturn mkdirPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t path, int mode);
SyscallReturn mknodPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t path, int mode,
                          uint32_t device);
SyscallReturn chmodPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t path, int mode);
// access, faccessat (flags 0) and faccessat2: AT_EACCESS (0x200) checks with the effective ids,
// AT_SYMLINK_NOFOLLOW the link itself, AT_EMPTY_PATH with an empty path the descriptor's file.
SyscallReturn accessPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t path, int mode,
                           uint32_t flags);
// fchownat: flags 0x100 (AT_SYMLINK_NOFOLLOW) changes the link itself, or for an escape
// symlink the host object it stands for.
SyscallReturn chownPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t path,
                          uint32_t owner, uint32_t group, uint32_t flags);

#endif
