// Clocks, sleeps and timers: the host's, with the x86 time records converted on the way in and
// out; the clock calls in both widths (SubjectTimeRecords).
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

namespace {

// 64-bit PowerPC Linux call numbers.
constexpr uint32_t kSigevThreadId = 4;
constexpr uint64_t kHostTime = 13;
constexpr uint64_t kHostTimes = 43;
constexpr uint64_t kHostSetitimer = 104;
constexpr uint64_t kHostGetitimer = 105;
constexpr uint64_t kHostNanosleep = 162;
constexpr uint64_t kHostTimerCreate = 240;
constexpr uint64_t kHostClockGetres = 247;
constexpr uint64_t kHostClockNanosleep = 248;

constexpr uint32_t kPairBytes = 8;  // x86 timeval, timezone

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

bool isWritable(ThreadContext* thread, uint32_t at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, false, true);
}

bool isReadable(ThreadContext* thread, uint32_t at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, true, false);
}

// An x86 pair of signed words (timeval, timezone) as two host longs.
void loadPair(uint32_t at, int64_t* first, int64_t* second)
{
    *first = loadSubjectS32(at);
    *second = loadSubjectS32(at + 4);
}

void storePair(uint32_t at, int64_t first, int64_t second)
{
    storeSubjectU32(at, uint32_t(first));
    storeSubjectU32(at + 4, uint32_t(second));
}

// nanosleep and clock_nanosleep once the request is converted; the remainder reaches the
// subject only when a signal cut the sleep short (and the call is not being restarted).
SyscallReturn sleepWithRemainder(ThreadContext* thread, bool* isError, uint64_t call,
                                 uint64_t clock, uint64_t flags, uint32_t request,
                                 uint32_t remainder, TimeWidth width)
{
    struct timespec wanted;
    if (int error = readSubjectTimespec(thread, request, width, &wanted))
        return failSyscall(isError, error);
    // A sleep stopped before the host call was made has all of its time left.
    struct timespec left = wanted;
    if (remainder != 0 && !isWritable(thread, remainder, timespecBytes(width)))
        return failSyscall(isError, EFAULT);
    const uint64_t leftAddress = remainder != 0 ? address(&left) : 0;
    uint64_t result = 0;
    bool failed = false;
    if (call == kHostNanosleep)
        interruptibleHostSyscall2(&result, &failed, thread, call, address(&wanted), leftAddress);
    else
        interruptibleHostSyscall4(&result, &failed, thread, call, clock, flags, address(&wanted),
                                  leftAddress);
    if (thread->restartSyscall != 0 || !failed)
        return passHostResult(isError, failed, result);
    // An absolute sleep has no remainder: Linux leaves the record alone.
    if (result == EINTR && remainder != 0 && (flags & TIMER_ABSTIME) == 0)
        storeSubjectTimespec(remainder, width, left);
    return failSyscall(isError, int(result));
}

// As the kernel: the clock first (EINVAL), the record after.
SyscallReturn readClock(ThreadContext* thread, bool* isError, TimeWidth width)
{
    const clockid_t clock = clockid_t(int32_t(arg(thread, 1)));
    struct timespec now;
    if (::clock_gettime(clock, &now) != 0)
        return failSyscall(isError, errno);
    if (int error = writeSubjectTimespec(thread, arg(thread, 2), width, now))
        return failSyscall(isError, error);
    return 0;
}

SyscallReturn readResolution(ThreadContext* thread, bool* isError, TimeWidth width)
{
    const clockid_t clock = clockid_t(int32_t(arg(thread, 1)));
    const uint32_t at = arg(thread, 2);
    if (at == 0) {
        bool failed = false;
        const uint64_t result = rawHostSyscall(&failed, kHostClockGetres, uint64_t(clock), 0);
        return passHostResult(isError, failed, result);
    }
    struct timespec resolution;
    if (::clock_getres(clock, &resolution) != 0)
        return failSyscall(isError, errno);
    if (int error = writeSubjectTimespec(thread, at, width, resolution))
        return failSyscall(isError, error);
    return 0;
}

SyscallReturn sleepOnClock(ThreadContext* thread, bool* isError, TimeWidth width)
{
    return sleepWithRemainder(thread, isError, kHostClockNanosleep,
                              uint64_t(int64_t(int32_t(arg(thread, 1)))), arg(thread, 2),
                              arg(thread, 3), arg(thread, 4), width);
}

void storeItimerval(uint32_t at, const struct itimerval& value)
{
    storePair(at, value.it_interval.tv_sec, value.it_interval.tv_usec);
    storePair(at + 8, value.it_value.tv_sec, value.it_value.tv_usec);
}

} // namespace

SyscallReturn SyscallHandler::time(ThreadContext* thread, bool* isError)
{
    const uint32_t at = arg(thread, 1);
    if (at != 0 && !isWritable(thread, at, 4))
        return failSyscall(isError, EFAULT);
    bool failed = false;
    const uint64_t now = rawHostSyscall(&failed, kHostTime, 0);
    if (failed)
        return failSyscall(isError, int(now));
    if (at != 0)
        storeSubjectU32(at, uint32_t(now));
    return SyscallReturn(now);
}

SyscallReturn SyscallHandler::times(ThreadContext* thread, bool* isError)
{
    const uint32_t at = arg(thread, 1);
    if (at != 0 && !isWritable(thread, at, 16))
        return failSyscall(isError, EFAULT);
    int64_t host[4] = {0, 0, 0, 0};
    bool failed = false;
    const uint64_t ticks = rawHostSyscall(&failed, kHostTimes, at != 0 ? address(host) : 0);
    if (failed)
        return failSyscall(isError, int(ticks));
    if (at != 0) {
        for (uint32_t i = 0; i < 4; ++i)
            storeSubjectU32(at + 4 * i, uint32_t(host[i]));
    }
    return SyscallReturn(ticks);
}

SyscallReturn SyscallHandler::gettimeofday(ThreadContext* thread, bool* isError)
{
    const uint32_t tv = arg(thread, 1);
    const uint32_t tz = arg(thread, 2);
    struct timeval now;
    struct timezone zone;
    if (::gettimeofday(&now, &zone) != 0)
        return failSyscall(isError, errno);
    bool tvFault = false;
    if (tv != 0) {
        if (isWritable(thread, tv, kPairBytes))
            storePair(tv, now.tv_sec, now.tv_usec);
        else
            tvFault = true;
    }
    if (tz != 0) {
        if (!isWritable(thread, tz, kPairBytes))
            return failSyscall(isError, EFAULT);
        storePair(tz, zone.tz_minuteswest, zone.tz_dsttime);
    }
    return tvFault ? failSyscall(isError, EFAULT) : 0;
}

// Every clock id goes to the host, which refuses the ones it does not know: the x86 C library
// reads the coarse real-time clock (5) for time() and the process clock (2) for clock().
SyscallReturn SyscallHandler::clock_gettime(ThreadContext* thread, bool* isError)
{
    return readClock(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::clock_gettime64(ThreadContext* thread, bool* isError)
{
    return readClock(thread, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::clock_getres(ThreadContext* thread, bool* isError)
{
    return readResolution(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::clock_getres_time64(ThreadContext* thread, bool* isError)
{
    return readResolution(thread, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::nanosleep(ThreadContext* thread, bool* isError)
{
    return sleepWithRemainder(thread, isError, kHostNanosleep, 0, 0, arg(thread, 1),
                              arg(thread, 2), TimeWidth::kOld);
}

SyscallReturn SyscallHandler::clock_nanosleep(ThreadContext* thread, bool* isError)
{
    return sleepOnClock(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::clock_nanosleep_time64(ThreadContext* thread, bool* isError)
{
    return sleepOnClock(thread, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::getitimer(ThreadContext* thread, bool* isError)
{
    const uint32_t at = arg(thread, 2);
    // As the kernel: the timer is judged before the record is written.
    const int32_t which = int32_t(arg(thread, 1));
    if (which < 0 || which > 2)
        return failSyscall(isError, EINVAL);
    if (!isWritable(thread, at, 16))
        return failSyscall(isError, EFAULT);
    struct itimerval value;
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostGetitimer,
                                           uint64_t(int64_t(int32_t(arg(thread, 1)))),
                                           address(&value));
    if (failed)
        return failSyscall(isError, int(result));
    storeItimerval(at, value);
    return 0;
}

SyscallReturn SyscallHandler::setitimer(ThreadContext* thread, bool* isError)
{
    const uint32_t wanted = arg(thread, 2);
    const uint32_t old = arg(thread, 3);
    // A NULL new value reads as zero, as the kernel has it; the timer is judged next.
    if (wanted != 0 && !isReadable(thread, wanted, 16))
        return failSyscall(isError, EFAULT);
    const int32_t which = int32_t(arg(thread, 1));
    if (which < 0 || which > 2)
        return failSyscall(isError, EINVAL);
    if (old != 0 && !isWritable(thread, old, 16))
        return failSyscall(isError, EFAULT);
    struct itimerval value;
    int64_t first = 0;
    int64_t second = 0;
    if (wanted != 0)
        loadPair(wanted, &first, &second);
    value.it_interval.tv_sec = first;
    value.it_interval.tv_usec = second;
    if (wanted != 0)
        loadPair(wanted + 8, &first, &second);
    value.it_value.tv_sec = first;
    value.it_value.tv_usec = second;
    struct itimerval previous;
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostSetitimer,
                                           uint64_t(int64_t(int32_t(arg(thread, 1)))),
                                           address(&value), old != 0 ? address(&previous) : 0);
    if (failed)
        return failSyscall(isError, int(result));
    if (old != 0)
        storeItimerval(old, previous);
    return 0;
}

SyscallReturn SyscallHandler::timer_create(ThreadContext* thread, bool* isError)
{
    const uint32_t clock = arg(thread, 1);
    const uint32_t event = arg(thread, 2);
    const uint32_t timerId = arg(thread, 3);
    bool fault = event != 0 && !isReadable(thread, event, 16);
    fault = fault || !isWritable(thread, timerId, 4);
    // Only the two clocks every timer can follow; a bad clock wins over a bad pointer.
    if (clock >= 2)
        return failSyscall(isError, EINVAL);
    if (fault)
        return failSyscall(isError, EFAULT);
    // The host sigevent: sigev_value (sival_int in its first word), signo, notify, thread id.
    uint32_t hostEvent[16] = {};
    if (event != 0) {
        hostEvent[0] = loadSubjectU32(event);
        hostEvent[2] = loadSubjectU32(event + 4);
        hostEvent[3] = loadSubjectU32(event + 8);
        hostEvent[4] = loadSubjectU32(event + 12);
        // SIGEV_THREAD_ID must name a thread of the program: a translator thread is none.
        if ((hostEvent[3] & kSigevThreadId) != 0 && isTranslatorOwnThread(int32_t(hostEvent[4])))
            return failSyscall(isError, EINVAL);
    }
    int32_t id = 0;
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostTimerCreate, clock,
                                           event != 0 ? address(hostEvent) : 0, address(&id));
    if (failed)
        return failSyscall(isError, int(result));
    storeSubjectU32(timerId, uint32_t(id));
    return 0;
}
