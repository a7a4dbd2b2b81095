// Clock reads against the host's own clocks (as relations, never exact numbers), the x86
// records' partial stores, the sleeps' remainders, and the timer calls' checks.
#include "HandlerFixture.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

// Runs the time handlers on a subject thread and checks what they return and what they leave in
// subject memory. Each test lays out 32-bit records at kBuffer or kSecond, passes their addresses
// through call, then reads the words back with u32; a failure comes back as a positive errno with
// isError_ set. Addresses a few bytes below pages_.unmappedAddress() make a record start on mapped
// memory and run off its end.
class Time : public HandlerFixture {};

TEST_F(Time, TimeStoresWhatItReturns)
{
    const time_t before = ::time(nullptr);
    const int32_t now = call(&SyscallHandler::time, kBuffer);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kBuffer), uint32_t(now));
    EXPECT_GE(now, int32_t(before));
    EXPECT_LE(now, int32_t(before) + 2);
    // A null address skips the store and still returns the time.
    EXPECT_GE(call(&SyscallHandler::time, 0), now);
    // Two of the four bytes would fit, so a store that only checked its first byte would miss
    // this.
    EXPECT_EQ(call(&SyscallHandler::time, pages_.unmappedAddress() - 2), EFAULT);
}

TEST_F(Time, GettimeofdayWritesTheZoneEvenWhenTheTimeCannotBeStored)
{
    struct timezone host;
    struct timeval unused;
    ASSERT_EQ(::gettimeofday(&unused, &host), 0);
    fill(kBuffer, 8, 0xAA);
    // The seconds word fits in the last four mapped bytes and the microseconds word does not. The
    // call fails, yet the zone at kBuffer must be filled in.
    EXPECT_EQ(call(&SyscallHandler::gettimeofday, pages_.unmappedAddress() - 4, kBuffer), EFAULT);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(int32_t(u32(kBuffer)), host.tz_minuteswest);
    EXPECT_EQ(int32_t(u32(kBuffer + 4)), host.tz_dsttime);

    EXPECT_EQ(call(&SyscallHandler::gettimeofday, kSecond, 0), 0);
    const int32_t seconds = int32_t(u32(kSecond));
    EXPECT_LE(std::abs(seconds - int32_t(::time(nullptr))), 2);
    EXPECT_LT(u32(kSecond + 4), 1000000u);
    EXPECT_EQ(call(&SyscallHandler::gettimeofday, kSecond, pages_.unmappedAddress()), EFAULT);
}

struct ClockCase {
    int32_t clock;
    int expected;  // 0 or the errno
};

// Every clock the host knows is served: the x86 C library reads 5 for time() and 2 for clock().
TEST_F(Time, ClocksAreTheHostsOwn)
{
    const ClockCase cases[] = {
        {CLOCK_REALTIME, 0},         {CLOCK_MONOTONIC, 0},        {CLOCK_PROCESS_CPUTIME_ID, 0},
        {CLOCK_THREAD_CPUTIME_ID, 0}, {CLOCK_REALTIME_COARSE, 0}, {CLOCK_MONOTONIC_COARSE, 0},
        {CLOCK_BOOTTIME, 0},         {100, EINVAL},
    };
    for (const ClockCase& c : cases) {
        struct timespec before;
        // The host is asked first, which checks the table's own expectation and gives the lower
        // bound for the handler's reading.
        const bool known = ::clock_gettime(c.clock, &before) == 0;
        EXPECT_EQ(known, c.expected == 0) << c.clock;
        EXPECT_EQ(call(&SyscallHandler::clock_gettime, uint32_t(c.clock), kBuffer), c.expected)
            << c.clock;
        // For an unknown clock `before` was never filled, so there is nothing to compare with.
        if (!known)
            continue;
        struct timespec after;
        ::clock_gettime(c.clock, &after);
        const int32_t seconds = int32_t(u32(kBuffer));
        EXPECT_GE(seconds, int32_t(before.tv_sec) - 1) << c.clock;  // coarse clocks lag a tick
        EXPECT_LE(seconds, int32_t(after.tv_sec)) << c.clock;
        EXPECT_LT(u32(kBuffer + 4), 1000000000u) << c.clock;
        EXPECT_EQ(call(&SyscallHandler::clock_getres, uint32_t(c.clock), kBuffer), 0);
        // A null result address is accepted: the call then only tells whether the clock exists.
        EXPECT_EQ(call(&SyscallHandler::clock_getres, uint32_t(c.clock), 0), 0);
    }
    EXPECT_EQ(call(&SyscallHandler::clock_gettime, 1, pages_.unmappedAddress() - 4), EFAULT);
    EXPECT_EQ(call(&SyscallHandler::clock_getres, 100, 0), EINVAL);
}

TEST_F(Time, MonotonicNeverGoesBack)
{
    uint64_t last = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(call(&SyscallHandler::clock_gettime, CLOCK_MONOTONIC, kBuffer), 0);
        // Widened before multiplying, since 32 bits would wrap after 4 seconds. 3 s and 5 ns
        // become 3000000005.
        const uint64_t now = uint64_t(u32(kBuffer)) * 1000000000u + u32(kBuffer + 4);
        // Equal readings are allowed, as two calls may fall on the same tick.
        EXPECT_GE(now, last);
        last = now;
    }
}

volatile sig_atomic_t alarms = 0;
void countAlarm(int)
{
    alarms = alarms + 1;
}

TEST_F(Time, ACutSleepLeavesTheRemainder)
{
    struct sigaction action = {};
    struct sigaction previous;
    action.sa_handler = countAlarm;  // no SA_RESTART: the sleep ends with EINTR
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // A single shot after 300 ms: the zero interval keeps it from firing again once the old action
    // is restored.
    struct itimerval cut = {{0, 0}, {0, 300000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &cut, nullptr), 0);
    putU32(kBuffer, 1);
    putU32(kBuffer + 4, 0);
    fill(kSecond, 8, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::nanosleep, kBuffer, kSecond), EINTR);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(alarms, 1);
    const double left = double(u32(kSecond)) + double(u32(kSecond + 4)) / 1e9;
    // 1 s less 0.3 s leaves about 0.7 s. The alarm is armed before the sleep starts, so slightly
    // more can remain; the low bound tolerates an alarm handled up to 0.4 s late.
    EXPECT_GT(left, 0.3);
    EXPECT_LT(left, 0.75);
    sigaction(SIGALRM, &previous, nullptr);
}

TEST_F(Time, SleepsCheckTheirRecordsAndAPendingSignalStopsThem)
{
    putU32(kBuffer, 0);
    putU32(kBuffer + 4, 1000);
    EXPECT_EQ(call(&SyscallHandler::nanosleep, kBuffer, kSecond), 0);
    EXPECT_EQ(call(&SyscallHandler::nanosleep, pages_.unmappedAddress() - 4, 0), EFAULT);
    // The remainder's address must be writable even though this 1000 ns sleep is not cut short.
    EXPECT_EQ(call(&SyscallHandler::nanosleep, kBuffer, pages_.unmappedAddress() - 4), EFAULT);
    EXPECT_EQ(call(&SyscallHandler::clock_nanosleep, CLOCK_MONOTONIC, 0, kBuffer, 0), 0);
    putU32(kBuffer + 4, uint32_t(-1));
    EXPECT_EQ(call(&SyscallHandler::nanosleep, kBuffer, 0), EINVAL);  // the host's answer

    putU32(kBuffer, 5);
    putU32(kBuffer + 4, 0);
    fill(kSecond, 8, 0xAA);
    // Only the flag is set and no real signal is sent, so EINTR can come only from the handler
    // looking at it.
    t_.thread.signalPending = 1;
    EXPECT_EQ(call(&SyscallHandler::nanosleep, kBuffer, kSecond), EINTR);
    // Cut short as if the signal came during it: never made again, all of its time left.
    EXPECT_EQ(t_.thread.restartSyscall, 0);
    EXPECT_EQ(u32(kSecond), 5u);
    EXPECT_EQ(u32(kSecond + 4), 0u);
    // An absolute sleep leaves the record alone.
    fill(kSecond, 8, 0xAA);
    // The clock is normally far past 5 s, so a sleep that reached the host would return 0 at once;
    // EINTR shows that the flag is looked at first.
    EXPECT_EQ(call(&SyscallHandler::clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, kBuffer,
                   kSecond),
              EINTR);
    EXPECT_EQ(u32(kSecond), 0xAAAAAAAAu);
    t_.thread.signalPending = 0;
}

TEST_F(Time, TimersFollowOnlyTheTwoCommonClocks)
{
    EXPECT_EQ(call(&SyscallHandler::timer_create, 5, 0, kBuffer), EINVAL);
    // With both arguments bad the clock decides: EINVAL, not EFAULT.
    EXPECT_EQ(call(&SyscallHandler::timer_create, 5, 0, pages_.unmappedAddress()), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::timer_create, 0, 0, pages_.unmappedAddress()), EFAULT);
    fill(kBuffer, 4, 0xAA);
    ASSERT_EQ(call(&SyscallHandler::timer_create, CLOCK_MONOTONIC, 0, kBuffer), 0);
    // The host accepts the stored word as a timer id, so the subject holds the host's own id. This
    // also frees the timer.
    EXPECT_EQ(syscall(SYS_timer_delete, u32(kBuffer)), 0);
}

TEST_F(Time, IntervalTimersRoundTrip)
{
    // The interval takes the first two words and the time to expiry the next two: no repeat, 100 s
    // to go.
    putU32(kBuffer, 0);
    putU32(kBuffer + 4, 0);
    putU32(kBuffer + 8, 100);
    putU32(kBuffer + 12, 0);
    ASSERT_EQ(call(&SyscallHandler::setitimer, ITIMER_VIRTUAL, kBuffer, 0), 0);
    ASSERT_EQ(call(&SyscallHandler::getitimer, ITIMER_VIRTUAL, kSecond), 0);
    // This timer counts only the process's user CPU time, so it barely moves between the calls; 98
    // leaves two seconds of slack.
    EXPECT_LE(u32(kSecond + 8), 100u);
    EXPECT_GE(u32(kSecond + 8), 98u);
    // A zero expiry stops the timer, while the time it still had is stored at kSecond.
    putU32(kBuffer + 8, 0);
    ASSERT_EQ(call(&SyscallHandler::setitimer, ITIMER_VIRTUAL, kBuffer, kSecond), 0);
    EXPECT_GE(u32(kSecond + 8), 98u);  // the old value comes back
    // A NULL new value reads as zero (the timer stops), as the kernel has it; an unknown
    // timer is EINVAL (getitimer: before its record is looked at).
    EXPECT_EQ(call(&SyscallHandler::setitimer, ITIMER_VIRTUAL, 0, 0), 0);
    EXPECT_EQ(call(&SyscallHandler::setitimer, 7, 0, 0), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::getitimer, 7, pages_.unmappedAddress()), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::setitimer, ITIMER_VIRTUAL, pages_.unmappedAddress(), 0),
              EFAULT);
    EXPECT_EQ(call(&SyscallHandler::getitimer, ITIMER_VIRTUAL, pages_.unmappedAddress()), EFAULT);
}

} // namespace
