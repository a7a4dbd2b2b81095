// timerfd reads: the expiration count is one 64-bit value, read as an eventfd's counter is
// (EINVAL under eight bytes, little-endian in the subject).
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

SyscallReturn TimerfdFileDescriptor::doRead(ThreadContext* t, bool* isError, int fd,
                                            void* buffer, size_t count)
{
    return EventfdFileDescriptor::doRead(t, isError, fd, buffer, count);
}
