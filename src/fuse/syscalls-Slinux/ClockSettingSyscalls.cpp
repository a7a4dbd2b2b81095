// The calls that set the host's clock or read and tune its discipline: stime, settimeofday,
// clock_settime, adjtimex and clock_adjtime (the last two in both widths). A record the subject
// cannot give is answered EFAULT here, at the point where Linux reads it: a faulting address
// handed to the host could end an emulating host layer rather than fail.
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr uint32_t kPairBytes = 8;
constexpr int32_t kMicrosecondsPerSecond = 1000000;

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

bool readable(ThreadContext* thread, uint32_t at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, true, false);
}

uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

SyscallReturn host(bool* isError, uint64_t call, uint64_t a1, uint64_t a2 = 0)
{
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, call, a1, a2);
    return passHostResult(isError, failed, result);
}

// Whether the process holds CAP_SYS_TIME: all that settimeofday with neither record asks of
// Linux. The host is not asked that call itself (under qemu-ppc64 it ends the process).
bool mayChangeClock()
{
    constexpr uint32_t kCapabilityVersion3 = 0x20080522;
    constexpr uint32_t kSysTime = 25;
    struct {
        uint32_t version;
        int32_t pid;
    } header = {kCapabilityVersion3, 0};
    struct {
        uint32_t effective, permitted, inheritable;
    } sets[2] = {};
    bool failed = false;
    rawHostSyscall(&failed, SYS_capget, address(&header), address(sets));
    return !failed && (sets[0].effective & (1u << kSysTime)) != 0;
}

// The record is read whole and written back whole, as Linux copies it; the host judges the
// clock and the modes.
SyscallReturn adjustClock(ThreadContext* thread, bool* isError, uint64_t clock, uint32_t at,
                          TimeWidth width)
{
    if (!theFuse->validateSubjectRange(thread, at, timexBytes(width), true, true))
        return failSyscall(isError, EFAULT);
    HostTimex record;
    loadSubjectTimex(at, width, &record);
    bool failed = false;
    const uint64_t state = rawHostSyscall(&failed, SYS_clock_adjtime, clock, address(record.bytes));
    if (failed)
        return failSyscall(isError, int(state));
    storeSubjectTimex(at, width, record);
    return SyscallReturn(state);
}

SyscallReturn setClock(ThreadContext* thread, bool* isError, TimeWidth width)
{
    struct timespec wanted;
    if (int error = readSubjectTimespec(thread, arg(thread, 2), width, &wanted))
        return failSyscall(isError, error);
    return host(isError, SYS_clock_settime, uint64_t(int64_t(int32_t(arg(thread, 1)))),
                address(&wanted));
}

} // namespace

SyscallReturn SyscallHandler::stime(ThreadContext* thread, bool* isError)
{
    const uint32_t at = arg(thread, 1);
    if (!readable(thread, at, 4))
        return failSyscall(isError, EFAULT);
    int64_t seconds = loadSubjectS32(at);
    return host(isError, SYS_stime, address(&seconds));
}

SyscallReturn SyscallHandler::settimeofday(ThreadContext* thread, bool* isError)
{
    const uint32_t tv = arg(thread, 1);
    const uint32_t tz = arg(thread, 2);
    // Linux reads the time and checks its microseconds, then reads the zone.
    int64_t time[2] = {0, 0};
    if (tv != 0) {
        if (!readable(thread, tv, kPairBytes))
            return failSyscall(isError, EFAULT);
        time[0] = loadSubjectS32(tv);
        time[1] = loadSubjectS32(tv + 4);
    }
    // The zone is two ints on both sides.
    int32_t zone[2] = {0, 0};
    if (tz != 0) {
        if (!readable(thread, tz, kPairBytes)) {
            const bool badMicroseconds =
                tv != 0 && (time[1] < 0 || time[1] > kMicrosecondsPerSecond);
            return failSyscall(isError, badMicroseconds ? EINVAL : EFAULT);
        }
        zone[0] = int32_t(loadSubjectU32(tz));
        zone[1] = int32_t(loadSubjectU32(tz + 4));
    }
    if (tv == 0 && tz == 0)
        return mayChangeClock() ? 0 : failSyscall(isError, EPERM);
    return host(isError, SYS_settimeofday, tv != 0 ? address(time) : 0,
                tz != 0 ? address(zone) : 0);
}

// Any clock id: the host refuses the ones it does not know.
SyscallReturn SyscallHandler::clock_settime(ThreadContext* thread, bool* isError)
{
    return setClock(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::clock_settime64(ThreadContext* thread, bool* isError)
{
    return setClock(thread, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::adjtimex(ThreadContext* thread, bool* isError)
{
    return adjustClock(thread, isError, CLOCK_REALTIME, arg(thread, 1), TimeWidth::kOld);
}

SyscallReturn SyscallHandler::clock_adjtime(ThreadContext* thread, bool* isError)
{
    return adjustClock(thread, isError, uint64_t(int64_t(int32_t(arg(thread, 1)))),
                       arg(thread, 2), TimeWidth::kOld);
}

SyscallReturn SyscallHandler::clock_adjtime64(ThreadContext* thread, bool* isError)
{
    return adjustClock(thread, isError, uint64_t(int64_t(int32_t(arg(thread, 1)))),
                       arg(thread, 2), TimeWidth::kTime64);
}
