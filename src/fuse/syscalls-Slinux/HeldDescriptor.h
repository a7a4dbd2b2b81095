// Whether a call's descriptor is open. The kernel looks a call's descriptor up before it reads
// or writes anything else the call names: EBADF comes before EFAULT or EINVAL.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_HELDDESCRIPTOR_H
#define HELIART_FUSE_SYSCALLS_SLINUX_HELDDESCRIPTOR_H

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"

#include <fcntl.h>

// False for a negative number and for one that neither the subject's table nor the host has
// open; the call itself judges the rest.
inline bool subjectHoldsDescriptor(ThreadContext* thread, int fd)
{
    if (fd < 0)
        return false;
    return descriptorEntries::typeOf(thread, fd) != FD_TYPE_UNKNOWN || ::fcntl(fd, F_GETFD) != -1;
}

#endif
