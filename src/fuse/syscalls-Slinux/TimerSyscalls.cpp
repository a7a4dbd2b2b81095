// The POSIX timers after their creation: set, read, overrun count and deletion, with the x86
// itimerspec (four 32-bit words) converted on the way in and out.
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

constexpr uint32_t kTimerSpecBytes = 16;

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

void loadTimerSpec(uint32_t at, struct itimerspec* spec)
{
    spec->it_interval.tv_sec = loadSubjectS32(at);
    spec->it_interval.tv_nsec = loadSubjectS32(at + 4);
    spec->it_value.tv_sec = loadSubjectS32(at + 8);
    spec->it_value.tv_nsec = loadSubjectS32(at + 12);
}

void storeTimerSpec(uint32_t at, const struct itimerspec& spec)
{
    storeSubjectU32(at, uint32_t(spec.it_interval.tv_sec));
    storeSubjectU32(at + 4, uint32_t(spec.it_interval.tv_nsec));
    storeSubjectU32(at + 8, uint32_t(spec.it_value.tv_sec));
    storeSubjectU32(at + 12, uint32_t(spec.it_value.tv_nsec));
}

} // namespace

SyscallReturn SyscallHandler::timer_settime(ThreadContext* thread, bool* isError)
{
    const uint32_t wanted = arg(thread, 3);
    const uint32_t old = arg(thread, 4);
    if (wanted == 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(thread, wanted, kTimerSpecBytes, true, false))
        return failSyscall(isError, EFAULT);
    if (old != 0 && !theFuse->validateSubjectRange(thread, old, kTimerSpecBytes, false, true))
        return failSyscall(isError, EFAULT);
    struct itimerspec value;
    loadTimerSpec(wanted, &value);
    struct itimerspec previous = {};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_timer_settime, timerId(thread),
                       uint64_t(int64_t(int32_t(arg(thread, 2)))), address(&value),
                       old != 0 ? address(&previous) : 0);
    if (failed)
        return failSyscall(isError, int(result));
    if (old != 0)
        storeTimerSpec(old, previous);
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::timer_gettime(ThreadContext* thread, bool* isError)
{
    const uint32_t at = arg(thread, 2);
    if (!theFuse->validateSubjectRange(thread, at, kTimerSpecBytes, false, true))
        return failSyscall(isError, EFAULT);
    struct itimerspec value = {};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_timer_gettime, timerId(thread), address(&value));
    if (failed)
        return failSyscall(isError, int(result));
    storeTimerSpec(at, value);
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
