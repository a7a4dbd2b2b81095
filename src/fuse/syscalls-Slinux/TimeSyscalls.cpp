// Clocks, sleeps and timers: the host's, with the 32-bit x86 time records converted on the way
// in (signed fields widened with their sign) and on the way out (low 32 bits kept).
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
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

constexpr uint32_t kPairBytes = 8;  // x86 timespec, timeval, timezone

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

// An x86 pair of signed words (timespec, timeval) as two host longs.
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
                                 uint32_t remainder)
{
    if (!isReadable(thread, request, kPairBytes))
        return failSyscall(isError, EFAULT);
    struct timespec wanted;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    loadPair(request, &seconds, &nanoseconds);
    wanted.tv_sec = seconds;
    wanted.tv_nsec = nanoseconds;
    // A sleep stopped before the host call was made has all of its time left.
    struct timespec left = wanted;
    if (remainder != 0 && !isWritable(thread, remainder, kPairBytes))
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
        storePair(remainder, left.tv_sec, left.tv_nsec);
    return failSyscall(isError, int(result));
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
    const clockid_t clock = clockid_t(int32_t(arg(thread, 1)));
    const uint32_t at = arg(thread, 2);
    // As the kernel: the clock first (EINVAL), the record after.
    struct timespec now;
    if (::clock_gettime(clock, &now) != 0)
        return failSyscall(isError, errno);
    if (!isWritable(thread, at, kPairBytes))
        return failSyscall(isError, EFAULT);
    storePair(at, now.tv_sec, now.tv_nsec);
    return 0;
}

SyscallReturn SyscallHandler::clock_getres(ThreadContext* thread, bool* isError)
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
    if (!isWritable(thread, at, kPairBytes))
        return failSyscall(isError, EFAULT);
    storePair(at, resolution.tv_sec, resolution.tv_nsec);
    return 0;
}

SyscallReturn SyscallHandler::nanosleep(ThreadContext* thread, bool* isError)
{
    return sleepWithRemainder(thread, isError, kHostNanosleep, 0, 0, arg(thread, 1),
                              arg(thread, 2));
}

SyscallReturn SyscallHandler::clock_nanosleep(ThreadContext* thread, bool* isError)
{
    return sleepWithRemainder(thread, isError, kHostClockNanosleep,
                              uint64_t(int64_t(int32_t(arg(thread, 1)))), arg(thread, 2),
                              arg(thread, 3), arg(thread, 4));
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
