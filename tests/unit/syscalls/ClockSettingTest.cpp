// The calls that set the clock (only their refusals: a test never sets the host's clock),
// adjtimex's read-only form against the host's own answer, and the POSIX timers.
#include "HandlerFixture.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

namespace {

class ClockSetting : public HandlerFixture {};

TEST_F(ClockSetting, UnreadableTimesReachTheHostAsFaults)
{
    // The host's own answer to an address it cannot read (the emulator's may differ from a
    // kernel's EFAULT).
    const void* nowhere = reinterpret_cast<const void*>(~uintptr_t(0));
    const int stimeFault = syscall(SYS_stime, nowhere) == -1 ? errno : 0;
    const int timeFault = syscall(SYS_settimeofday, nowhere, nullptr) == -1 ? errno : 0;
    const int zoneFault = syscall(SYS_settimeofday, nullptr, nowhere) == -1 ? errno : 0;
    ASSERT_NE(stimeFault, 0);
    ASSERT_NE(timeFault, 0);
    ASSERT_NE(zoneFault, 0);
    // Each record runs past the last mapped byte.
    const uint32_t bad = pages_.unmappedAddress() - 4;
    EXPECT_EQ(call(&SyscallHandler::stime, pages_.unmappedAddress() - 2), stimeFault);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(call(&SyscallHandler::settimeofday, bad, 0), timeFault);
    EXPECT_EQ(call(&SyscallHandler::settimeofday, 0, bad), zoneFault);
    EXPECT_EQ(call(&SyscallHandler::clock_settime, CLOCK_REALTIME, bad), EFAULT);
    // An unknown clock is the host's to refuse, before it would set anything.
    putU32(kBuffer, 0);
    putU32(kBuffer + 4, 0);
    EXPECT_EQ(call(&SyscallHandler::clock_settime, 99, kBuffer), EINVAL);
}

TEST_F(ClockSetting, AdjtimexReadsTheHostsClockState)
{
    fill(kBuffer, 128, 0xAA);
    putU32(kBuffer, 0);  // modes: read only
    struct timex host = {};
    const int hostState = ::adjtimex(&host);
    const SyscallReturn state = call(&SyscallHandler::adjtimex, kBuffer);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(state, hostState);
    EXPECT_EQ(u32(kBuffer + 20), uint32_t(host.status));
    EXPECT_EQ(int32_t(u32(kBuffer + 28)), int32_t(host.precision));
    EXPECT_EQ(int32_t(u32(kBuffer + 32)), int32_t(host.tolerance));
    EXPECT_EQ(int32_t(u32(kBuffer + 44)), int32_t(host.tick));
    EXPECT_EQ(u32(kBuffer + 56), uint32_t(host.shift));
    EXPECT_NEAR(double(u32(kBuffer + 36)), double(host.time.tv_sec), 2.0);
    EXPECT_EQ(int32_t(u32(kBuffer + 80)), int32_t(host.tai));  // the last field
    EXPECT_EQ(u32(kBuffer + 84), 0xAAAAAAAAu);  // the reserved tail is never written
    // The whole record (128 bytes) is checked, both ways, as Linux copies it.
    EXPECT_EQ(call(&SyscallHandler::adjtimex, pages_.unmappedAddress() - 124), EFAULT);
}

TEST_F(ClockSetting, TimersAreSetReadAndDeleted)
{
    putU32(kBuffer, 0);
    putU32(kBuffer + 4, SIGUSR2);
    putU32(kBuffer + 8, 1);  // SIGEV_NONE
    putU32(kBuffer + 12, 0);
    ASSERT_EQ(call(&SyscallHandler::timer_create, CLOCK_MONOTONIC, kBuffer, kBuffer + 16), 0);
    const uint32_t timer = u32(kBuffer + 16);
    const uint32_t setting = kSecond;
    putU32(setting, 1);        // interval 1 s
    putU32(setting + 4, 0);
    putU32(setting + 8, 100);  // first expiry in 100 s
    putU32(setting + 12, 5);
    fill(setting + 16, 16, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::timer_settime, timer, 0, setting, setting + 16), 0);
    EXPECT_EQ(u32(setting + 24), 0u);  // it was not armed
    fill(setting + 32, 16, 0xAA);
    EXPECT_EQ(call(&SyscallHandler::timer_gettime, timer, setting + 32), 0);
    EXPECT_EQ(u32(setting + 32), 1u);
    EXPECT_EQ(u32(setting + 36), 0u);
    EXPECT_GE(u32(setting + 40), 98u);
    EXPECT_LE(u32(setting + 40), 100u);
    EXPECT_EQ(call(&SyscallHandler::timer_getoverrun, timer), 0);

    EXPECT_EQ(call(&SyscallHandler::timer_settime, timer, 0, 0, 0), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::timer_settime, timer, 0, pages_.unmappedAddress() - 8, 0),
              EFAULT);
    EXPECT_EQ(
        call(&SyscallHandler::timer_settime, timer, 0, setting, pages_.unmappedAddress() - 8),
        EFAULT);
    EXPECT_EQ(call(&SyscallHandler::timer_gettime, timer, pages_.unmappedAddress() - 8), EFAULT);
    EXPECT_EQ(call(&SyscallHandler::timer_delete, timer), 0);
    EXPECT_EQ(call(&SyscallHandler::timer_delete, timer), EINVAL);
    EXPECT_EQ(call(&SyscallHandler::timer_gettime, timer, setting + 32), EINVAL);
}

} // namespace
