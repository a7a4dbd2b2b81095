// access, chmod, the chown family and the truncate family, plain, by descriptor and *at: paths
// are followed into the subject world (lchown's last link excepted), an emulated kind may
// answer, otherwise the host call gets the jailed path or the descriptor.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/PathCallBodies.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RunningImageFiles.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>

namespace {

// Flag bits in the subject's numbering. fchownat accepts these two and no others, and lchownCommon
// passes the first to stop at a last link.
constexpr uint32_t kSymlinkNoFollow = 0x100;
constexpr uint32_t kEmptyPath = 0x1000;

// Errors travel as a positive errno plus the raised flag, so a caller must look at isError before
// it reads the number as a result.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

// Arguments are counted from 1, so index 1 is the call's first one.
uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// The 16-bit owner and group of the old calls: 0xFFFF means "leave unchanged".
uint32_t widenId16(uint32_t value)
{
    // The upper half of the register is dropped first: 0x12345 becomes 0x2345, while 0xFFFF
    // becomes 0xFFFFFFFF, the 32-bit form of "unchanged".
    const uint32_t low = value & 0xFFFF;
    return low == 0xFFFF ? 0xFFFFFFFFu : low;
}

uint64_t host(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3 = 0)
{
    return rawHostSyscall(isError, number, a1, a2, a3);
}

// Sign-extends, so that a negative int keeps its value in the 64-bit register: -1 becomes all ones
// and not 0x00000000FFFFFFFF.
uint64_t word(int value) { return uint64_t(int64_t(value)); }

// The i386 calls pass a 64-bit length as two halves, low first.
int64_t joinHalves(uint32_t low, uint32_t high) { return int64_t((uint64_t(high) << 32) | low); }

// The slot picks the emulated method and also the type it is cast to, so slot and Length must
// belong together: long for the 32-bit calls, int64_t for the 64-bit ones.
template <FileSyscallType slot, typename Length>
SyscallReturn truncatePath(ThreadContext* t, bool* isError, uint32_t address, Length length)
{
    // A negative length is refused before the path is looked at, as the kernel does.
    if (length < 0)
        return fail(isError, EINVAL);
    SubjectPathArgument path;
    char jailed[BaseFuse::kPathBufferSize];
    if (int error = path.resolve(t, address, jailed, true))
        return fail(isError, error);
    // An emulated file is asked for by its jailed path and answers alone, so this comes before
    // anything is opened or checked on the host.
    if (SpecialFileMethod method = getSpecialFileMethodForPath(slot, jailed))
        return asFileOperation<slot>(method)(t, isError, jailed, length);
    // The pin has to live until the host call returns, because both the busy check and the
    // truncation go through its path and so concern the same file.
    PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0)
        return fail(isError, pin.error());
    // A file found busy here is refused with that error before the host call can shorten it.
    if (int error = runningImageFiles::busyError(AT_FDCWD, pin.path(), true))
        return fail(isError, error);
    return SyscallReturn(host(isError, SYS_truncate, reinterpret_cast<uint64_t>(pin.path()),
                              uint64_t(int64_t(length))));
}

template <FileSyscallType slot, typename Length>
SyscallReturn truncateDescriptor(ThreadContext* t, bool* isError, int fd, Length length)
{
    // Tested ahead of the descriptor, so a negative length on a bad descriptor gives EINVAL and
    // not the descriptor's error.
    if (length < 0)
        return fail(isError, EINVAL);
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, slot, fd))
        return asFileOperation<slot>(method)(t, isError, fd, length);
    return SyscallReturn(host(isError, SYS_ftruncate, word(fd), uint64_t(int64_t(length))));
}

// Shared by fchown, fchown32 and the empty-path form of fchownat. The ids must already be 32 bits
// wide, since 0xFFFF is taken here as the real id 65535.
SyscallReturn chownDescriptor(ThreadContext* t, bool* isError, int fd, uint32_t owner,
                              uint32_t group)
{
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_FCHOWN, fd))
        return asFileOperation<FILE_FCHOWN>(method)(t, isError, fd, owner, group);
    return SyscallReturn(host(isError, SYS_fchown, word(fd), owner, group));
}

} // namespace

SyscallReturn SyscallHandler::access(ThreadContext* t, bool* isError)
{
    return accessPathAt(t, isError, AT_FDCWD, argument(t, 1), int(argument(t, 2)), 0);
}

SyscallReturn SyscallHandler::faccessat(ThreadContext* t, bool* isError)
{
    // This call has no flags argument, so a fourth one is not read and 0 is passed; faccessat2 is
    // the form that hands its flags on.
    return accessPathAt(t, isError, int(argument(t, 1)), argument(t, 2), int(argument(t, 3)), 0);
}

SyscallReturn SyscallHandler::faccessat2(ThreadContext* t, bool* isError)
{
    return accessPathAt(t, isError, int(argument(t, 1)), argument(t, 2), int(argument(t, 3)),
                        argument(t, 4));
}

SyscallReturn SyscallHandler::chmod(ThreadContext* t, bool* isError)
{
    return chmodPathAt(t, isError, AT_FDCWD, argument(t, 1), int(argument(t, 2)));
}

SyscallReturn SyscallHandler::fchmodat(ThreadContext* t, bool* isError)
{
    return chmodPathAt(t, isError, int(argument(t, 1)), argument(t, 2), int(argument(t, 3)));
}

SyscallReturn SyscallHandler::fchmod(ThreadContext* t, bool* isError)
{
    const int fd = int(argument(t, 1));
    const int mode = int(argument(t, 2));
    // The emulated kind is looked up by descriptor here, as there is no path to judge by; without
    // a method the host changes the mode itself.
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_FCHMOD, fd))
        return asFileOperation<FILE_FCHMOD>(method)(t, isError, fd, mode);
    return SyscallReturn(host(isError, SYS_fchmod, word(fd), word(mode)));
}

// Expects ids already widened by the caller. Flags of 0 let a last link be followed, the one
// difference from lchownCommon.
SyscallReturn SyscallHandler::chownCommon(ThreadContext* t, bool* isError, uint32_t path,
                                          uint32_t owner, uint32_t group)
{
    return chownPathAt(t, isError, AT_FDCWD, path, owner, group, 0);
}

SyscallReturn SyscallHandler::lchownCommon(ThreadContext* t, bool* isError, uint32_t path,
                                           uint32_t owner, uint32_t group)
{
    return chownPathAt(t, isError, AT_FDCWD, path, owner, group, kSymlinkNoFollow);
}

SyscallReturn SyscallHandler::chown(ThreadContext* t, bool* isError)
{
    // An owner of 0xFFFF with group 100 goes on as 0xFFFFFFFF and 100: the owner stays and the
    // group changes.
    return chownCommon(t, isError, argument(t, 1), widenId16(argument(t, 2)),
                       widenId16(argument(t, 3)));
}

SyscallReturn SyscallHandler::chown32(ThreadContext* t, bool* isError)
{
    // No widening here: 0xFFFF is the ordinary id 65535 in the 32-bit call, and 0xFFFFFFFF already
    // means "unchanged".
    return chownCommon(t, isError, argument(t, 1), argument(t, 2), argument(t, 3));
}

SyscallReturn SyscallHandler::lchown(ThreadContext* t, bool* isError)
{
    return lchownCommon(t, isError, argument(t, 1), widenId16(argument(t, 2)),
                        widenId16(argument(t, 3)));
}

SyscallReturn SyscallHandler::lchown32(ThreadContext* t, bool* isError)
{
    return lchownCommon(t, isError, argument(t, 1), argument(t, 2), argument(t, 3));
}

// An empty path with AT_EMPTY_PATH names the directory descriptor's own file.
SyscallReturn SyscallHandler::fchownat(ThreadContext* t, bool* isError)
{
    const int dirfd = int(argument(t, 1));
    const uint32_t path = argument(t, 2);
    const uint32_t flags = argument(t, 5);
    // Unknown bits are refused before the path is read: 0x1100 passes, 0x1101 gives EINVAL.
    if ((flags & ~(kSymlinkNoFollow | kEmptyPath)) != 0)
        return fail(isError, EINVAL);
    // The address is validated before its first byte is loaded, and the order of the conditions
    // keeps it so. An address that does not validate falls through to chownPathAt, which then
    // deals with the path as usual.
    if ((flags & kEmptyPath) && dirfd != AT_FDCWD &&
        theFuse->validateSubjectAddress(t, path, true, false) && loadSubjectU8(path) == 0) {
        // The descriptor is the target itself here and no path lookup follows, so one that is not
        // the program's own is turned away first.
        if (!isProgramDescriptor(t, dirfd))
            return fail(isError, EBADF);
        return chownDescriptor(t, isError, dirfd, argument(t, 3), argument(t, 4));
    }
    // The empty path of AT_FDCWD (the working directory) is the path layer's.
    return chownPathAt(t, isError, dirfd, path, argument(t, 3), argument(t, 4), flags);
}

SyscallReturn SyscallHandler::fchown(ThreadContext* t, bool* isError)
{
    return chownDescriptor(t, isError, int(argument(t, 1)), widenId16(argument(t, 2)),
                           widenId16(argument(t, 3)));
}

SyscallReturn SyscallHandler::fchown32(ThreadContext* t, bool* isError)
{
    return chownDescriptor(t, isError, int(argument(t, 1)), argument(t, 2), argument(t, 3));
}

SyscallReturn SyscallHandler::truncate(ThreadContext* t, bool* isError)
{
    // The cast through int32_t keeps the sign: 0xFFFFFFFF becomes -1 and is refused with EINVAL,
    // where a plain widening would ask for almost 4 GiB.
    return truncatePath<FILE_TRUNCATE>(t, isError, argument(t, 1), long(int32_t(argument(t, 2))));
}

SyscallReturn SyscallHandler::truncate64(ThreadContext* t, bool* isError)
{
    // Low 0 and high 1 give 4294967296 bytes. A high half of 0x80000000 or more makes the length
    // negative, which truncatePath refuses.
    return truncatePath<FILE_TRUNCATE64>(t, isError, argument(t, 1),
                                         joinHalves(argument(t, 2), argument(t, 3)));
}

SyscallReturn SyscallHandler::ftruncate(ThreadContext* t, bool* isError)
{
    // Sign-extended as in truncate, so that the negative check in truncateDescriptor can see it.
    return truncateDescriptor<FILE_FTRUNCATE>(t, isError, int(argument(t, 1)),
                                              long(int32_t(argument(t, 2))));
}

SyscallReturn SyscallHandler::ftruncate64(ThreadContext* t, bool* isError)
{
    // The halves are arguments 2 and 3, directly after the descriptor with no gap for alignment.
    return truncateDescriptor<FILE_FTRUNCATE64>(t, isError, int(argument(t, 1)),
                                                joinHalves(argument(t, 2), argument(t, 3)));
}
