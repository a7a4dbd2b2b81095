// Reading a link for the subject: texts that carry the current or the world root are given
// without it (the root itself reads as "/"), so the subject sees the texts it wrote; an escape
// symlink reads as the host object it stands for.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTLINKREADING_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTLINKREADING_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class ThreadContext;

// readlinkat(dirfd, jailedPath) into subject memory at `buffer`, at most `size` bytes (1 to
// 4096; the caller refuses other sizes and checks the buffer's first byte). The length, or the
// errno with *isError set (EFAULT when the text's bytes are not writable there).
SyscallReturn readLinkForSubject(ThreadContext* t, bool* isError, int dirfd, char* jailedPath,
                                 uint32_t buffer, uint32_t size);

// readlinkat(fd, "") of a descriptor that holds a link of the world (O_PATH|O_NOFOLLOW), as
// above; any other descriptor answers ENOENT, as Linux does for one that holds no link.
SyscallReturn readDescriptorLinkForSubject(ThreadContext* t, bool* isError, int fd,
                                           uint32_t buffer, uint32_t size);

#endif
