// eventfd reads and writes: the counter is one 64-bit value, big-endian on the host and
// little-endian in the subject; as Linux, a transfer of fewer than eight bytes is refused and a
// larger one moves eight.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr size_t kCounterSize = 8;

SyscallReturn refuse(bool* isError, int error)
{
    *isError = true;
    return error;
}

} // namespace

// A read waits while the counter is zero: a signal must cut it short as any blocking read.
SyscallReturn EventfdFileDescriptor::doRead(ThreadContext* t, bool* isError, int fd, void* buffer,
                                            size_t count)
{
    if (count < kCounterSize)
        return refuse(isError, EINVAL);
    uint64_t counter = 0;
    uint64_t got = 0;
    interruptibleHostSyscall3(&got, isError, t, SYS_read, uint64_t(fd),
                              reinterpret_cast<uint64_t>(&counter), kCounterSize);
    if (!*isError && t->restartSyscall == 0 && got == kCounterSize) {
        const uint64_t subjectOrder = __builtin_bswap64(counter);
        memcpy(buffer, &subjectOrder, kCounterSize);
    }
    return SyscallReturn(got);
}

// A write waits while the sum would overflow.
SyscallReturn EventfdFileDescriptor::doWrite(ThreadContext* t, bool* isError, int fd,
                                             const void* buffer, size_t count)
{
    if (count < kCounterSize)
        return refuse(isError, EINVAL);
    uint64_t subjectOrder;
    memcpy(&subjectOrder, buffer, kCounterSize);
    const uint64_t counter = __builtin_bswap64(subjectOrder);
    uint64_t written = 0;
    interruptibleHostSyscall3(&written, isError, t, SYS_write, uint64_t(fd),
                              reinterpret_cast<uint64_t>(&counter), kCounterSize);
    return SyscallReturn(written);
}
