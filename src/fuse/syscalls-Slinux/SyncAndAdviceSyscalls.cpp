// fsync, fdatasync, syncfs, flock, fallocate and the two fadvise calls: straight to the host, no
// kind asked.
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

constexpr uint32_t kFadvise64_64 = 272;

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

uint64_t descriptor(ThreadContext* thread)
{
    return uint64_t(int64_t(int32_t(arg(thread, 1))));
}

uint64_t joined(uint32_t low, uint32_t high)
{
    return uint64_t(high) << 32 | low;
}

SyscallReturn hostOnDescriptor(ThreadContext* thread, bool* isError, uint64_t call)
{
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, call, descriptor(thread));
    return passHostResult(isError, failed, result);
}

} // namespace

SyscallReturn SyscallHandler::fsync(ThreadContext* thread, bool* isError)
{
    return hostOnDescriptor(thread, isError, SYS_fsync);
}

SyscallReturn SyscallHandler::fdatasync(ThreadContext* thread, bool* isError)
{
    return hostOnDescriptor(thread, isError, SYS_fdatasync);
}

// `sync -f`: the file system holding the descriptor's file.
SyscallReturn SyscallHandler::syncfs(ThreadContext* thread, bool* isError)
{
    if (!isProgramDescriptor(thread, int(arg(thread, 1))))
        return failSyscall(isError, EBADF);
    return hostOnDescriptor(thread, isError, SYS_syncfs);
}

// fallocate(fd, mode, offset, length), each 64-bit value in two words. glibc's posix_fallocate
// falls back to writing zeros only when this answers EOPNOTSUPP, never on ENOSYS. The host
// judges the mode, the range and the descriptor's kind and access, in the kernel's order.
SyscallReturn SyscallHandler::fallocate(ThreadContext* thread, bool* isError)
{
    if (!isProgramDescriptor(thread, int(arg(thread, 1))))
        return failSyscall(isError, EBADF);
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, SYS_fallocate, descriptor(thread),
                                           uint64_t(int64_t(int32_t(arg(thread, 2)))),
                                           joined(arg(thread, 3), arg(thread, 4)),
                                           joined(arg(thread, 5), arg(thread, 6)));
    return passHostResult(isError, failed, result);
}

// A blocking lock gives way to a pending subject signal. As the kernel, the operation is
// judged before the descriptor: LOCK_MAND is accepted and does nothing, an unknown one is
// EINVAL.
SyscallReturn SyscallHandler::flock(ThreadContext* thread, bool* isError)
{
    constexpr uint32_t kLockShared = 1, kLockExclusive = 2, kLockNonBlocking = 4,
                       kLockMand = 32, kLockUnlock = 8;
    const uint32_t operation = arg(thread, 2);
    if (operation & kLockMand)
        return SyscallReturn(0);
    const uint32_t kind = operation & ~kLockNonBlocking;
    if (kind != kLockShared && kind != kLockExclusive && kind != kLockUnlock)
        return failSyscall(isError, EINVAL);
    if (!isProgramDescriptor(thread, int(arg(thread, 1))))
        return failSyscall(isError, EBADF);
    uint64_t result = 0;
    interruptibleHostSyscall2(&result, isError, thread, SYS_flock, descriptor(thread),
                              uint64_t(int64_t(int32_t(arg(thread, 2)))));
    return SyscallReturn(result);
}

// Rows 250 and 272 share this handler; the call number tells where the length and the advice
// are. The advice numbers are the same on both sides.
SyscallReturn SyscallHandler::fadvise64(ThreadContext* thread, bool* isError)
{
    const uint64_t offset = joined(arg(thread, 2), arg(thread, 3));
    const bool wideLength = subjectConventions->getSyscallNumber(thread) == kFadvise64_64;
    const uint64_t length = wideLength ? joined(arg(thread, 4), arg(thread, 5)) : arg(thread, 4);
    const uint32_t advice = arg(thread, wideLength ? 6 : 5);
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, SYS_fadvise64, descriptor(thread), offset,
                                           length, uint64_t(int64_t(int32_t(advice))));
    return passHostResult(isError, failed, result);
}
