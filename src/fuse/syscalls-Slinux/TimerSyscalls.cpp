// The POSIX timers after their creation: set, read, overrun count and deletion, with the x86
// timer setting (interval then first expiry) converted on the way in and out in either width.
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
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

// Serves the calls on an existing POSIX timer by forwarding them to the host with raw system
// calls. Settings pass through a HostTimerSetting on the stack, loaded from or stored to subject
// memory in the layout that TimeWidth names, so the old and the time64 entry points share setTimer
// and readTimer. The overrun and delete calls carry no record and hand the host's answer to
// passHostResult.
uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

uint64_t timerId(ThreadContext* thread)
{
    // The 32-bit id is sign-extended, so 0xFFFFFFFF reaches the host as -1 and not as 4294967295.
    return uint64_t(int64_t(int32_t(arg(thread, 1))));
}

uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

SyscallReturn setTimer(ThreadContext* thread, bool* isError, TimeWidth width)
{
    const uint32_t wanted = arg(thread, 3);
    const uint32_t old = arg(thread, 4);
    const uint32_t bytes = itimerspecBytes(width);
    // A null new setting is EINVAL, as in the kernel, while an unreadable one is EFAULT below, so
    // this test has to come first.
    if (wanted == 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(thread, wanted, bytes, true, false))
        return failSyscall(isError, EFAULT);
    // The old record's range is checked before the host call, so a bad address fails while the
    // timer still has its former setting.
    if (old != 0 && !theFuse->validateSubjectRange(thread, old, bytes, false, true))
        return failSyscall(isError, EFAULT);
    HostTimerSetting value;
    loadSubjectItimerspec(wanted, width, &value);
    HostTimerSetting previous = {};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_timer_settime, timerId(thread),
                       uint64_t(int64_t(int32_t(arg(thread, 2)))), address(&value),
                       old != 0 ? address(&previous) : 0);
    // On failure the result holds the host's error number, which is handed on to failSyscall.
    if (failed)
        return failSyscall(isError, int(result));
    if (old != 0)
        storeSubjectItimerspec(old, width, previous);
    return SyscallReturn(result);
}

SyscallReturn readTimer(ThreadContext* thread, bool* isError, TimeWidth width)
{
    const uint32_t at = arg(thread, 2);
    // As the kernel: the timer first (EINVAL), the record after.
    HostTimerSetting value = {};
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_timer_gettime, timerId(thread), address(&value));
    if (failed)
        return failSyscall(isError, int(result));
    // The host call above only reads the timer, so failing this late leaves nothing changed.
    if (!theFuse->validateSubjectRange(thread, at, itimerspecBytes(width), false, true))
        return failSyscall(isError, EFAULT);
    storeSubjectItimerspec(at, width, value);
    return SyscallReturn(result);
}

} // namespace

SyscallReturn SyscallHandler::timer_settime(ThreadContext* thread, bool* isError)
{
    return setTimer(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::timer_settime64(ThreadContext* thread, bool* isError)
{
    return setTimer(thread, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::timer_gettime(ThreadContext* thread, bool* isError)
{
    return readTimer(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::timer_gettime64(ThreadContext* thread, bool* isError)
{
    return readTimer(thread, isError, TimeWidth::kTime64);
}

// The count comes back as the return value, so no subject memory is touched.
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
