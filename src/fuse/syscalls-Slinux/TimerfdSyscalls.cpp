// timerfd_create, timerfd_settime and timerfd_gettime: a host timerfd entered with the timerfd
// kind. The settings are the subject's itimerspec in either width (SubjectTimeRecords).
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>

namespace {

// TFD_NONBLOCK and TFD_CLOEXEC: the same values on both sides.
constexpr uint32_t kCreateFlags = 0x800 | 0x80000;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// As the kernel: the new setting is read first (EFAULT), then judged with the flags (EINVAL),
// then the descriptor; a descriptor the subject does not hold goes to the host as -1, so that
// the host's judgement of the rest still comes first. The old setting is written last.
SyscallReturn setTimer(ThreadContext* t, bool* isError, TimeWidth width)
{
    const int fd = int(argument(t, 1));
    const uint32_t wantedAddress = argument(t, 3);
    const uint32_t oldAddress = argument(t, 4);
    if (!theFuse->validateSubjectRange(t, wantedAddress, itimerspecBytes(width), true, false))
        return failSyscall(isError, EFAULT);
    HostTimerSetting wanted;
    loadSubjectItimerspec(wantedAddress, width, &wanted);
    HostTimerSetting old = {};
    const int hostFd = subjectHoldsDescriptor(t, fd) ? fd : -1;
    const SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_timerfd_settime, uint64_t(int64_t(hostFd)),
                       uint64_t(argument(t, 2)), address(&wanted), address(&old)));
    if (*isError || oldAddress == 0)
        return result;
    if (!theFuse->validateSubjectRange(t, oldAddress, itimerspecBytes(width), false, true))
        return failSyscall(isError, EFAULT);
    storeSubjectItimerspec(oldAddress, width, old);
    return result;
}

SyscallReturn readTimer(ThreadContext* t, bool* isError, TimeWidth width)
{
    const int fd = int(argument(t, 1));
    const uint32_t at = argument(t, 2);
    if (!subjectHoldsDescriptor(t, fd))
        return failSyscall(isError, EBADF);
    HostTimerSetting current = {};
    const SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_timerfd_gettime, uint64_t(int64_t(fd)), address(&current)));
    if (*isError)
        return result;
    if (!theFuse->validateSubjectRange(t, at, itimerspecBytes(width), false, true))
        return failSyscall(isError, EFAULT);
    storeSubjectItimerspec(at, width, current);
    return result;
}

} // namespace

SyscallReturn SyscallHandler::timerfd_create(ThreadContext* t, bool* isError)
{
    const uint32_t flags = argument(t, 2);
    if (flags & ~kCreateFlags)
        return failSyscall(isError, EINVAL);
    const SyscallReturn fd = SyscallReturn(rawHostSyscall(
        isError, SYS_timerfd_create, uint64_t(int64_t(int32_t(argument(t, 1)))), flags));
    if (*isError)
        return fd;
    if (int error = recordNewDescriptor(t, fd, kTimerfdDescriptorType, nullptr))
        return failSyscall(isError, error);
    FileIdentityTable::resetEntry(&identityTable, fd, 0);
    return fd;
}

SyscallReturn SyscallHandler::timerfd_settime(ThreadContext* t, bool* isError)
{
    return setTimer(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::timerfd_gettime(ThreadContext* t, bool* isError)
{
    return readTimer(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::timerfd_settime64(ThreadContext* t, bool* isError)
{
    return setTimer(t, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::timerfd_gettime64(ThreadContext* t, bool* isError)
{
    return readTimer(t, isError, TimeWidth::kTime64);
}
