// eventfd and eventfd2: a host eventfd entered with the eventfd kind, whose read and write carry
// the counter in the subject's byte order. glibc's eventfd() makes only eventfd2.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

// EFD_SEMAPHORE, EFD_NONBLOCK and EFD_CLOEXEC: the same values on both sides.
constexpr uint32_t kEventfdFlags = 1 | 0x800 | 0x80000;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

SyscallReturn makeCounter(ThreadContext* t, bool* isError, uint32_t initial, uint32_t flags)
{
    const SyscallReturn fd =
        SyscallReturn(rawHostSyscall(isError, SYS_eventfd2, initial, flags));
    if (*isError)
        return fd;
    if (int error = recordNewDescriptor(t, fd, kEventfdDescriptorType, nullptr))
        return failSyscall(isError, error);
    FileIdentityTable::resetEntry(&identityTable, fd, 0);
    return fd;
}

}  // namespace

SyscallReturn SyscallHandler::eventfd(ThreadContext* t, bool* isError)
{
    return makeCounter(t, isError, argument(t, 1), 0);
}

SyscallReturn SyscallHandler::eventfd2(ThreadContext* t, bool* isError)
{
    const uint32_t flags = argument(t, 2);
    if (flags & ~kEventfdFlags)
        return failSyscall(isError, EINVAL);
    return makeCounter(t, isError, argument(t, 1), flags);
}
