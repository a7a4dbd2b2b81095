// The POSIX timers after their creation: set, read, overrun count and deletion, with the x86
// timer setting (interval then first expiry, four 32-bit words) converted on the way in and out.
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>

namespace {

constexpr uint32_t kSubjectTimerSettingBytes = 16;

// The host kernel's timer setting: the interval, then the time to the next expiry.
struct HostTimerSetting {
    struct timespec interval;
    struct timespec value;
};
static_assert(sizeof(HostTimerSetting) == 2 * sizeof(struct timespec),
              "the host reads two timespec records");

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

uint64_t timerId(ThreadContext* thread)
{
    return uint64_t(int64_t(int32_t(arg(thread, 1))));
}

uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

void loadTimerSetting(uint32_t at, HostTimerSetting* setting)
{
    setting->interval.tv_sec = loadSubjectS32(at);
    setting->interval.tv_nsec = loadSubjectS32(at + 4);
    setting->value.tv_sec = loadSubjectS32(at + 8);
    setting->value.tv_nsec = loadSubjectS32(at + 12);
}

void storeTimerSetting(uint32_t at, const HostTimerSetting& setting)
{
    storeSubjectU32(at, uint32_t(setting.interval.tv_sec));
    storeSubjectU32(at + 4, uint32_t(setting.interval.tv_nsec));
    storeSubjectU32(at + 8, uint32_t(setting.value.tv_sec));
    storeSubjectU32(at + 12, uint32_t(setting.value.tv_nsec));
}

} // namespace

SyscallReturn SyscallHandler::timer_settime(ThreadContext* thread, bool* isError)
{
    const uint32_t wanted = arg(thread, 3);
    const uint32_t old = arg(thread, 4);
    if (wanted == 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(thread, wanted, kSubjectTimerSettingBytes, true, false))
        return failSyscall(isError, EFAULT);
    if (old != 0 && !theFuse->validateSubjectRange(thread, old, kSubjectTimerSettingBytes, false, true))
        return failSyscall(isError, EFAULT);
    HostTimerSetting value;
    loadTimerSetting(wanted, &value);
    HostTimerSetting previous = {};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_timer_settime, timerId(thread),
                       uint64_t(int64_t(int32_t(arg(thread, 2)))), address(&value),
                       old != 0 ? address(&previous) : 0);
    if (failed)
        return failSyscall(isError, int(result));
    if (old != 0)
        storeTimerSetting(old, previous);
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::timer_gettime(ThreadContext* thread, bool* isError)
{
    const uint32_t at = arg(thread, 2);
    // As the kernel: the timer first (EINVAL), the record after.
    HostTimerSetting value = {};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_timer_gettime, timerId(thread), address(&value));
    if (failed)
        return failSyscall(isError, int(result));
    if (!theFuse->validateSubjectRange(thread, at, kSubjectTimerSettingBytes, false, true))
        return failSyscall(isError, EFAULT);
    storeTimerSetting(at, value);
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::timer_getoverrun(ThreadContext* thread, bool* isError)
{
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, SYS_timer_getoverrun, timerId(thread));
    return passHostResult(isError, failed, result);
}

SyscallReturn SyscallHandler::timer_delete(ThreadContext* thread, bool* isError)
{
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, SYS_timer_delete, timerId(thread));
    return passHostResult(isError, failed, result);
}
