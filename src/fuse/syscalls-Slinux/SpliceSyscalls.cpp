// splice, tee, vmsplice and sync_file_range: the host moves the data between the descriptors;
// the subject's 64-bit offsets are read before and written back after, and vmsplice's iovec
// array is converted. Each checks what the kernel checks, in its order, before the host call.
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/StatRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>

namespace {

// SPLICE_F_MOVE, NONBLOCK, MORE and GIFT: the kernel refuses any other bit.
constexpr uint32_t kSpliceFlags = 0xF;
constexpr int32_t kMostIovecs = 1024;
constexpr uint32_t kIovecSize = 8;
// SYNC_FILE_RANGE_WAIT_BEFORE, WRITE and WAIT_AFTER.
constexpr uint32_t kSyncFlags = 0x7;

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

uint64_t wide(int32_t value)
{
    return uint64_t(int64_t(value));
}

// A subject offset the call reads and writes back: its value in `value` while `host` points to
// it for the host call, null when the subject gave none.
struct OffsetSlot {
    uint32_t address;
    int64_t value;

    bool given() const { return address != 0; }
    uint64_t host() { return given() ? reinterpret_cast<uint64_t>(&value) : 0; }
};

// EFAULT unless the offset can be read and written back.
int takeOffset(ThreadContext* thread, OffsetSlot* slot)
{
    if (!slot->given())
        return 0;
    if (!theFuse->validateSubjectRange(thread, slot->address, 8, true, true))
        return EFAULT;
    slot->value = int64_t(uint64_t(loadSubjectU32(slot->address + 4)) << 32 |
                          loadSubjectU32(slot->address));
    return 0;
}

void giveOffsetBack(const OffsetSlot& slot)
{
    if (slot.given())
        storeSubjectU64(slot.address, uint64_t(slot.value));
}

} // namespace

// splice(fd_in, off_in, fd_out, off_out, len, flags). A zero length is done before anything
// is looked at, unknown flags come next, then the descriptors.
SyscallReturn SyscallHandler::splice(ThreadContext* thread, bool* isError)
{
    const int in = int(arg(thread, 1));
    const int out = int(arg(thread, 3));
    const uint32_t length = arg(thread, 5);
    const uint32_t flags = arg(thread, 6);
    if (length == 0)
        return SyscallReturn(0);
    if (flags & ~kSpliceFlags)
        return failSyscall(isError, EINVAL);
    if (!isProgramDescriptor(thread, in) || !isProgramDescriptor(thread, out))
        return failSyscall(isError, EBADF);
    OffsetSlot inOffset{arg(thread, 2), 0};
    OffsetSlot outOffset{arg(thread, 4), 0};
    if (int error = takeOffset(thread, &outOffset))
        return failSyscall(isError, error);
    if (int error = takeOffset(thread, &inOffset))
        return failSyscall(isError, error);
    uint64_t result = 0;
    interruptibleHostSyscall6(&result, isError, thread, SYS_splice, wide(in), inOffset.host(),
                              wide(out), outOffset.host(), length, flags);
    if (*isError || thread->restartSyscall)
        return SyscallReturn(result);
    giveOffsetBack(inOffset);
    giveOffsetBack(outOffset);
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::tee(ThreadContext* thread, bool* isError)
{
    const int in = int(arg(thread, 1));
    const int out = int(arg(thread, 2));
    const uint32_t length = arg(thread, 3);
    const uint32_t flags = arg(thread, 4);
    if (flags & ~kSpliceFlags)
        return failSyscall(isError, EINVAL);
    if (length == 0)
        return SyscallReturn(0);
    if (!isProgramDescriptor(thread, in) || !isProgramDescriptor(thread, out))
        return failSyscall(isError, EBADF);
    uint64_t result = 0;
    interruptibleHostSyscall4(&result, isError, thread, SYS_tee, wide(in), wide(out), length,
                              flags);
    return SyscallReturn(result);
}

// vmsplice(fd, iov, nr_segs, flags): into a pipe from the subject's buffers (a write end), or
// from a pipe into them (a read end).
SyscallReturn SyscallHandler::vmsplice(ThreadContext* thread, bool* isError)
{
    const int fd = int(arg(thread, 1));
    const uint32_t iov = arg(thread, 2);
    const int32_t count = int32_t(arg(thread, 3));
    const uint32_t flags = arg(thread, 4);
    if (flags & ~kSpliceFlags)
        return failSyscall(isError, EINVAL);
    if (!isProgramDescriptor(thread, fd))
        return failSyscall(isError, EBADF);
    // With no buffers the host answers for the descriptor alone: EBADF for one that is no
    // pipe or is open neither way.
    uint64_t result = 0;
    bool failed = false;
    result = rawHostSyscall(&failed, SYS_vmsplice, wide(fd), 0, 0, flags);
    if (failed || count == 0)
        return passHostResult(isError, failed, result);
    if (count < 0 || count > kMostIovecs)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(thread, iov, uint32_t(count) * kIovecSize, true, false))
        return failSyscall(isError, EFAULT);
    failed = false;
    const uint64_t mode = rawHostSyscall(&failed, SYS_fcntl, wide(fd), F_GETFL);
    if (failed)
        return failSyscall(isError, int(mode));
    const bool intoPipe = (mode & O_ACCMODE) != O_RDONLY;
    TargetIovecArray* array =
        intoPipe ? allocateTargetIovecArrayFromSubject(thread, isError, &result, iov,
                                                       uint32_t(count))
                 : allocateTargetIovecArray(thread, isError, &result, iov, uint32_t(count));
    if (!*isError)
        interruptibleHostSyscall4(&result, isError, thread, SYS_vmsplice, wide(fd),
                                  reinterpret_cast<uint64_t>(array->entries), uint64_t(count),
                                  flags);
    if (intoPipe)
        freeTargetIovecArrayFromSubject(thread, array);
    else
        copyTargetIovecArrayToSubject(thread, array, isError,
                                      *isError || thread->restartSyscall ? 0 : result);
    return SyscallReturn(result);
}

// sync_file_range(fd, offset, nbytes, flags) with both 64-bit values in two words each. The
// descriptor is judged before flags and range, as Linux does since 5.2.
SyscallReturn SyscallHandler::sync_file_range(ThreadContext* thread, bool* isError)
{
    const int fd = int(arg(thread, 1));
    const int64_t offset = int64_t(uint64_t(arg(thread, 3)) << 32 | arg(thread, 2));
    const int64_t length = int64_t(uint64_t(arg(thread, 5)) << 32 | arg(thread, 4));
    const uint32_t flags = arg(thread, 6);
    if (!isProgramDescriptor(thread, fd))
        return failSyscall(isError, EBADF);
    if (flags & ~kSyncFlags)
        return failSyscall(isError, EINVAL);
    if (offset < 0 || length < 0 || uint64_t(offset) + uint64_t(length) > uint64_t(INT64_MAX))
        return failSyscall(isError, EINVAL);
    bool failed = false;
#ifdef SYS_sync_file_range2
    // The PowerPC form: flags second, so that the 64-bit values need no register pairs.
    const uint64_t result = rawHostSyscall(&failed, SYS_sync_file_range2, wide(fd), flags,
                                           uint64_t(offset), uint64_t(length));
#else
    const uint64_t result = rawHostSyscall(&failed, SYS_sync_file_range, wide(fd),
                                           uint64_t(offset), uint64_t(length), flags);
#endif
    return passHostResult(isError, failed, result);
}
