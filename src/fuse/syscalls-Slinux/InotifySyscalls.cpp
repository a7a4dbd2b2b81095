// inotify: the host kernel's instances and watches. A new instance is entered with the inotify
// kind, whose read converts the host's event records; a watch's path is resolved inside the
// subject world first.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"
#include "fuse/common/PinnedHostPath.h"
#include "platform/HostSyscall.h"

#include <errno.h>

namespace {

constexpr uint64_t kHostInotifyInit = 275;
constexpr uint64_t kHostInotifyAddWatch = 276;
constexpr uint64_t kHostInotifyRmWatch = 277;
constexpr uint64_t kHostInotifyInit1 = 318;

constexpr uint32_t kDontFollow = 0x02000000;
// IN_CLOEXEC and IN_NONBLOCK: the same values on both sides.
constexpr uint32_t kInitFlags = 0x80000 | 0x800;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

SyscallReturn registerInstance(ThreadContext* t, bool* isError, SyscallReturn fd)
{
    if (*isError)
        return fd;
    if (int error = recordNewDescriptor(t, fd, kInotifyDescriptorType, nullptr))
        return failSyscall(isError, error);
    FileIdentityTable::resetEntry(&identityTable, fd, 0);
    return fd;
}

}  // namespace

SyscallReturn SyscallHandler::Linux_inotify_init(ThreadContext* t, bool* isError)
{
    return registerInstance(t, isError, SyscallReturn(rawHostSyscall(isError, kHostInotifyInit)));
}

SyscallReturn SyscallHandler::inotify_init1(ThreadContext* t, bool* isError)
{
    const uint32_t flags = argument(t, 1);
    if (flags & ~kInitFlags)
        return failSyscall(isError, EINVAL);
    return registerInstance(t, isError,
                            SyscallReturn(rawHostSyscall(isError, kHostInotifyInit1, flags)));
}

SyscallReturn SyscallHandler::Linux_inotify_add_watch(ThreadContext* t, bool* isError)
{
    const uint32_t fd = argument(t, 1);
    const uint32_t path = argument(t, 2);
    const uint32_t mask = argument(t, 3);
    // As the kernel: a mask without any inotify bit, then the descriptor, then the path.
    constexpr uint32_t kAllInotifyBits = 0xfff | 0xe000 | 0xf7000000;
    if ((mask & kAllInotifyBits) == 0)
        return failSyscall(isError, EINVAL);
    if (!subjectHoldsDescriptor(t, int(fd)))
        return failSyscall(isError, EBADF);
    if (!theFuse->validateSubjectAddress(t, path, true, false))
        return failSyscall(isError, EFAULT);
    SubjectPathArgument subjectPath;
    char jailed[BaseFuse::kPathBufferSize];
    if (int error = subjectPath.resolve(t, path, jailed, (mask & kDontFollow) == 0))
        return failSyscall(isError, error);
    // An escape link of the world stands for the path it names.
    readEscapeSymlink(t, jailed, jailed, sizeof jailed, nullptr);
    PinnedHostPath pin(jailed, (mask & kDontFollow) ? PinnedHostPath::KEEP_LAST
                                                    : PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    return SyscallReturn(rawHostSyscall(isError, kHostInotifyAddWatch,
                                        uint64_t(int64_t(int32_t(fd))),
                                        reinterpret_cast<uint64_t>(pin.path()), mask));
}

SyscallReturn SyscallHandler::Linux_inotify_rm_watch(ThreadContext* t, bool* isError)
{
    return SyscallReturn(rawHostSyscall(isError, kHostInotifyRmWatch,
                                        uint64_t(int64_t(int32_t(argument(t, 1)))),
                                        uint64_t(int64_t(int32_t(argument(t, 2))))));
}
