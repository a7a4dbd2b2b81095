// timerfd_create, timerfd_settime and timerfd_gettime: a host timerfd entered with the timerfd
// kind. The settings are the subject's itimerspec, two 32-bit timespecs (interval, then first
// expiry) or, for the time64 calls, two 64-bit ones, converted to the host's and back.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>

namespace {

// TFD_NONBLOCK and TFD_CLOEXEC: the same values on both sides.
constexpr uint32_t kCreateFlags = 0x800 | 0x80000;

struct HostTimerSetting {
    struct timespec interval;
    struct timespec value;
};

// The subject's timespec: two 32-bit words, or two 64-bit ones for the time64 calls.
struct SettingForm {
    uint32_t fieldBytes;
    uint32_t bytes() const { return 4 * fieldBytes; }
};
constexpr SettingForm kOldForm{4};
constexpr SettingForm kTime64Form{8};

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

int64_t loadField(uint32_t at, SettingForm form, bool isNanoseconds)
{
    if (form.fieldBytes == 4)
        return loadSubjectS32(at);
    // A compat task's nanoseconds are the low word alone; the seconds are the whole 64 bits.
    const uint64_t low = loadSubjectU32(at);
    if (isNanoseconds)
        return int64_t(low);
    return int64_t((uint64_t(loadSubjectU32(at + 4)) << 32) | low);
}

void storeField(uint32_t at, SettingForm form, int64_t value)
{
    storeSubjectU32(at, uint32_t(value));
    if (form.fieldBytes == 8)
        storeSubjectU32(at + 4, uint32_t(uint64_t(value) >> 32));
}

void loadSetting(uint32_t at, SettingForm form, HostTimerSetting* setting)
{
    const uint32_t step = form.fieldBytes;
    setting->interval.tv_sec = loadField(at, form, false);
    setting->interval.tv_nsec = loadField(at + step, form, true);
    setting->value.tv_sec = loadField(at + 2 * step, form, false);
    setting->value.tv_nsec = loadField(at + 3 * step, form, true);
}

void storeSetting(uint32_t at, SettingForm form, const HostTimerSetting& setting)
{
    const uint32_t step = form.fieldBytes;
    storeField(at, form, setting.interval.tv_sec);
    storeField(at + step, form, setting.interval.tv_nsec);
    storeField(at + 2 * step, form, setting.value.tv_sec);
    storeField(at + 3 * step, form, setting.value.tv_nsec);
}

// As the kernel: the new setting is read first (EFAULT), then judged with the flags (EINVAL),
// then the descriptor; a descriptor the subject does not hold goes to the host as -1, so that
// the host's judgement of the rest still comes first. The old setting is written last.
SyscallReturn setTimer(ThreadContext* t, bool* isError, SettingForm form)
{
    const int fd = int(argument(t, 1));
    const uint32_t wantedAddress = argument(t, 3);
    const uint32_t oldAddress = argument(t, 4);
    if (!theFuse->validateSubjectRange(t, wantedAddress, form.bytes(), true, false))
        return failSyscall(isError, EFAULT);
    HostTimerSetting wanted;
    loadSetting(wantedAddress, form, &wanted);
    HostTimerSetting old = {};
    const int hostFd = subjectHoldsDescriptor(t, fd) ? fd : -1;
    const SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_timerfd_settime, uint64_t(int64_t(hostFd)),
                       uint64_t(argument(t, 2)), address(&wanted), address(&old)));
    if (*isError || oldAddress == 0)
        return result;
    if (!theFuse->validateSubjectRange(t, oldAddress, form.bytes(), false, true))
        return failSyscall(isError, EFAULT);
    storeSetting(oldAddress, form, old);
    return result;
}

SyscallReturn readTimer(ThreadContext* t, bool* isError, SettingForm form)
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
    if (!theFuse->validateSubjectRange(t, at, form.bytes(), false, true))
        return failSyscall(isError, EFAULT);
    storeSetting(at, form, current);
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
    return setTimer(t, isError, kOldForm);
}

SyscallReturn SyscallHandler::timerfd_gettime(ThreadContext* t, bool* isError)
{
    return readTimer(t, isError, kOldForm);
}

SyscallReturn SyscallHandler::timerfd_settime64(ThreadContext* t, bool* isError)
{
    return setTimer(t, isError, kTime64Form);
}

SyscallReturn SyscallHandler::timerfd_gettime64(ThreadContext* t, bool* isError)
{
    return readTimer(t, isError, kTime64Form);
}
