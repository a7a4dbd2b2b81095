// lseek and _llseek: through the descriptor kind's own operation where it has one, else the
// host's 64-bit lseek; on a directory whose positions a 32-bit caller sees in another form, among
// the shown positions.
#include "fuse/syscalls-Slinux/DirectoryPositionForms.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"

#include <errno.h>

namespace {

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

// The host's seek, or on a directory read by hash the seek among shown positions: *position is
// what the program sees.
uint64_t seek(ThreadContext* thread, bool* isError, int fd, int64_t offset, int whence,
              uint64_t* position)
{
    int64_t hostPosition = 0;
    const DirectoryPositionForm form = directoryPositionFormOf(thread, fd);
    if (form != DirectoryPositionForm::HighHalf) {
        const uint64_t result = hostLseek(isError, fd, offset, &hostPosition, whence);
        *position = uint64_t(hostPosition);
        return result;
    }
    uint64_t current = 0;
    if (whence == SEEK_CUR) {
        const uint64_t result = hostLseek(isError, fd, 0, &hostPosition, SEEK_CUR);
        if (*isError)
            return result;
        current = directoryPositions::shown(form, uint64_t(hostPosition));
    }
    uint64_t target = 0;
    if (const int error = directoryPositions::seekTarget(current, offset, whence, &target))
        return failSyscall(isError, error);
    // telldir's question moves nothing.
    if (whence == SEEK_CUR && offset == 0) {
        *position = target;
        return 0;
    }
    const uint64_t result = hostLseek(isError, fd, int64_t(directoryPositions::host(form, target)),
                                      &hostPosition, SEEK_SET);
    *position = target;
    return result;
}

} // namespace

SyscallReturn SyscallHandler::lseek(ThreadContext* thread, bool* isError)
{
    const int fd = int(arg(thread, 1));
    const int32_t offset = int32_t(arg(thread, 2));
    const int whence = int(arg(thread, 3));
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(thread, FILE_LSEEK, fd))
        return asFileOperation<FILE_LSEEK>(method)(thread, isError, fd, long(offset), whence);
    uint64_t shown = 0;
    const uint64_t result = seek(thread, isError, fd, offset, whence, &shown);
    if (*isError)
        return SyscallReturn(result);
    const int64_t position = int64_t(shown);
    // The position has moved all the same; only the answer cannot be given in 32 bits.
    if (position != int64_t(int32_t(position)))
        return failSyscall(isError, EOVERFLOW);
    return SyscallReturn(position);
}

SyscallReturn SyscallHandler::_llseek(ThreadContext* thread, bool* isError)
{
    const int fd = int(arg(thread, 1));
    const uint64_t offset = uint64_t(arg(thread, 2)) << 32 | arg(thread, 3);
    const uint32_t resultAddress = arg(thread, 4);
    const unsigned whence = arg(thread, 5);
    constexpr unsigned kLastWhence = 4; // SEEK_HOLE
    // Linux: the descriptor, the origin, the seek, then the result's store.
    if (!subjectHoldsDescriptor(thread, fd))
        return failSyscall(isError, EBADF);
    if (whence > kLastWhence)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(thread, resultAddress, 8, false, true))
        return failSyscall(isError, EFAULT);
    uint64_t position = 0;
    SyscallReturn result = 0;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(thread, FILE_LLSEEK, fd)) {
        result = asFileOperation<FILE_LLSEEK>(method)(thread, isError, fd, offset, &position,
                                                      whence);
    } else {
        result = SyscallReturn(seek(thread, isError, fd, int64_t(offset), int(whence), &position));
    }
    if (*isError)
        return result;
    storeSubjectU32(resultAddress, uint32_t(position));
    storeSubjectU32(resultAddress + 4, uint32_t(position >> 32));
    return result;
}
