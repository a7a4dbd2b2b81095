// poll, ppoll, select, _newselect and pselect6 on pipes: sets and records converted both ways,
// descriptors checked against the subject's table, times written back, the interrupted wait's
// mask left for the next delivery, and bad records refused before anything is written.
#include "HandlerFixture.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/syscalls-Slinux/WaitRecords.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kReadEnd = 32;
constexpr uint32_t kWriteEnd = 33;

void onAlarm(int) {}

class WaitCalls : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::dup2(ends[0], kReadEnd), int(kReadEnd));
        ASSERT_EQ(::dup2(ends[1], kWriteEnd), int(kWriteEnd));
        ::close(ends[0]);
        ::close(ends[1]);
        table.capacity = 64;
        table.entries = static_cast<FileDescriptorEntry**>(calloc(64, sizeof(void*)));
        table.entries[kReadEnd] = FileDescriptorEntry::create(0, nullptr, 0);
        table.entries[kWriteEnd] = FileDescriptorEntry::create(0, nullptr, 0);
        t_.thread.descriptorTable = &table;
    }
    void TearDown() override
    {
        stopAlarm();
        t_.thread.descriptorTable = nullptr;
        for (uint32_t fd = 0; fd < table.capacity; ++fd) {
            if (table.entries[fd] != nullptr)
                table.entries[fd]->release();
        }
        free(table.entries);
        table.entries = nullptr;
        table.capacity = 0;
        ::close(kReadEnd);
        ::close(kWriteEnd);
        preciseExceptionsEnabled = false;
        t_.thread.useSuspendSavedMask = 0;
    }

    SyscallReturn call6(SyscallHandlerFunction handler, const uint32_t (&args)[6])
    {
        t_.setCall(0, args);
        isError_ = false;
        return handler(&t_.thread, &isError_);
    }
    void makeReadable() { ASSERT_EQ(::write(kWriteEnd, "x", 1), 1); }

    // SIGALRM without SA_RESTART after `ms` milliseconds: the host wait ends with EINTR.
    void alarmAfter(int ms)
    {
        struct sigaction action = {};
        action.sa_handler = onAlarm;
        sigaction(SIGALRM, &action, nullptr);
        // The timer repeats: on a loaded machine a single alarm can fire before the call
        // starts waiting, and the wait would then never end.
        struct itimerval timer = {};
        timer.it_value.tv_usec = ms * 1000;
        timer.it_interval.tv_usec = ms * 1000;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    void stopAlarm()
    {
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
    }

    FileDescriptorTable table;
};

TEST_F(WaitCalls, SelectOnDescriptorThirtyTwoUsesTwoSubjectWords)
{
    makeReadable();
    putU32(kBuffer, 0);
    putU32(kBuffer + 4, 1);  // descriptor 32: bit 0 of word 1
    putU32(kBuffer + 8, 0xEEEEEEEE);
    EXPECT_EQ(call6(&SyscallHandler::Linux_newselect, {33, kBuffer, 0, 0, 0, 0}), 1);
    EXPECT_FALSE(isError_);
    EXPECT_EQ(u32(kBuffer), 0u);
    EXPECT_EQ(u32(kBuffer + 4), 1u);
    EXPECT_EQ(u32(kBuffer + 8), 0xEEEEEEEEu);  // only the two words of n = 33
    // Not ready: the bit is cleared, the timeout written back.
    char byte;
    ASSERT_EQ(::read(kReadEnd, &byte, 1), 1);
    putU32(kBuffer + 4, 1);
    putU32(kSecond, 0);
    putU32(kSecond + 4, 1000);
    EXPECT_EQ(call6(&SyscallHandler::Linux_newselect, {33, kBuffer, 0, 0, kSecond, 0}), 0);
    EXPECT_EQ(u32(kBuffer + 4), 0u);
    EXPECT_EQ(u32(kSecond), 0u);
    EXPECT_EQ(u32(kSecond + 4), 0u);
}

TEST_F(WaitCalls, DescriptorSetConversionTable)
{
    struct Case {
        uint32_t n;
        uint32_t words;
        uint64_t host0;
        uint64_t host1;
    } cases[] = {{1, 1, 0x11111111, 0},
                 {33, 2, 0x2222222211111111, 0},
                 {64, 2, 0x2222222211111111, 0},
                 {65, 3, 0x2222222211111111, 0x33333333}};
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < 4; ++i)
            putU32(kBuffer + 4 * i, 0x11111111u * (i + 1));
        EXPECT_EQ(subjectSetWords(c.n), c.words) << c.n;
        HostDescriptorSet host;
        loadDescriptorSet(kBuffer, c.words, &host);
        EXPECT_EQ(host.words[0], c.host0) << c.n;
        EXPECT_EQ(host.words[1], c.host1) << c.n;
        fill(kSecond, 16, 0xEE);
        storeDescriptorSet(kSecond, c.words, host);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t expected = i < c.words ? 0x11111111u * (i + 1) : 0xEEEEEEEEu;
            EXPECT_EQ(u32(kSecond + 4 * i), expected) << c.n << " word " << i;
        }
    }
}

TEST_F(WaitCalls, PollWritesBackEveryRecord)
{
    makeReadable();
    struct Record {
        int32_t fd;
        uint16_t events;
        uint16_t revents;
    } records[] = {{int32_t(kReadEnd), POLLIN, 0x7777}, {int32_t(kWriteEnd), POLLOUT, 0},
                   {40, POLLIN, 0}, {-1, POLLIN, 0x1234}};
    for (uint32_t i = 0; i < 4; ++i) {
        putU32(kBuffer + 8 * i, uint32_t(records[i].fd));
        putU16(kBuffer + 8 * i + 4, records[i].events);
        putU16(kBuffer + 8 * i + 6, records[i].revents);
    }
    // The host's own answer for the same array.
    struct pollfd host[4];
    for (uint32_t i = 0; i < 4; ++i)
        host[i] = {records[i].fd, int16_t(records[i].events), 0};
    ASSERT_EQ(::poll(host, 4, 0), 3);
    EXPECT_EQ(call(&SyscallHandler::Linux_poll, kBuffer, 4, 0), 3);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(int32_t(u32(kBuffer + 8 * i)), records[i].fd) << i;
        EXPECT_EQ(u16(kBuffer + 8 * i + 4), records[i].events) << i;
        EXPECT_EQ(u16(kBuffer + 8 * i + 6), uint16_t(host[i].revents)) << i;
    }
}

// A wait on nothing is a sleep for its timeout (a lower bound only: never shorter).
TEST_F(WaitCalls, WaitsWithoutRecordsSleepTheirTimeout)
{
    struct timespec start;
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(call(&SyscallHandler::Linux_poll, 0, 0, 100), 0);
    EXPECT_FALSE(isError_);
    putU32(kSecond, 0);
    putU32(kSecond + 4, 100000000);
    EXPECT_EQ(call6(&SyscallHandler::Linux_pselect6, {0, 0, 0, 0, kSecond, 0}), 0);
    EXPECT_EQ(u32(kSecond + 4), 0u);  // none of the time left
    clock_gettime(CLOCK_MONOTONIC, &end);
    const int64_t elapsedMs =
        (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    EXPECT_GE(elapsedMs, 199);
}

TEST_F(WaitCalls, SelectChecksDescriptorsBeforeTheHost)
{
    // The write end is ready on the host, but the subject has no descriptor 35: had the host
    // been asked, it would have answered 1.
    ASSERT_EQ(::dup2(kWriteEnd, 35), 35);
    putU32(kBuffer, 1u << 3 | 1u << 2);
    putU32(kBuffer + 4, 1u << 3);  // 35 = word 1, bit 3
    EXPECT_EQ(call6(&SyscallHandler::Linux_newselect, {36, 0, kBuffer, 0, 0, 0}), EBADF);
    EXPECT_TRUE(isError_);
    EXPECT_EQ(u32(kBuffer + 4), 1u << 3);
    ::close(35);
    EXPECT_EQ(call6(&SyscallHandler::Linux_newselect, {uint32_t(-1), 0, 0, 0, 0, 0}), EINVAL);
    EXPECT_EQ(call6(&SyscallHandler::Linux_pselect6, {uint32_t(-1), 0, 0, 0, 0, 0}), EINVAL);
    // A negative timeout.
    putU32(kSecond, uint32_t(-1));
    putU32(kSecond + 4, 0);
    EXPECT_EQ(call6(&SyscallHandler::Linux_newselect, {1, 0, 0, 0, kSecond, 0}), EINVAL);
    // More than the host's 1024 descriptors: the count is cut, no word past 1024 is touched.
    fill(kBuffer, 132, 0);
    putU32(kBuffer + 4, 1u << 1);  // descriptor 33, ready for writing
    putU32(kBuffer + 128, 0xEEEEEEEE);
    EXPECT_EQ(call6(&SyscallHandler::Linux_newselect, {5000, 0, kBuffer, 0, 0, 0}), 1);
    EXPECT_EQ(u32(kBuffer + 128), 0xEEEEEEEEu);
}

TEST_F(WaitCalls, TheOldSelectReadsItsBlock)
{
    putU32(kBuffer, 34);
    putU32(kBuffer + 4, 0);
    putU32(kBuffer + 8, kSecond);
    putU32(kBuffer + 12, 0);
    putU32(kBuffer + 16, 0);
    putU32(kSecond, 0);
    putU32(kSecond + 4, 1u << 1);  // descriptor 33
    EXPECT_EQ(call(&SyscallHandler::Linux_select, kBuffer), 1);
    EXPECT_EQ(u32(kSecond + 4), 1u << 1);
}

TEST_F(WaitCalls, AnInterruptedSelectGivesBackTheTimeLeft)
{
    putU32(kBuffer + 4, 1);  // descriptor 32, never readable
    putU32(kSecond, 5);
    putU32(kSecond + 4, 0);
    alarmAfter(50);
    EXPECT_EQ(call6(&SyscallHandler::Linux_newselect, {33, kBuffer, 0, 0, kSecond, 0}), EINTR);
    stopAlarm();
    EXPECT_TRUE(isError_);
    // The host's own timeval is written back. qemu's host select keeps the timeval as it was
    // when cut short (the kernel writes the time left), so here only its bounds are checked.
    const uint64_t leftUs = uint64_t(u32(kSecond)) * 1000000 + u32(kSecond + 4);
    EXPECT_LE(leftUs, 5000000u);
    EXPECT_GT(leftUs, 0u);
}

TEST_F(WaitCalls, AnInterruptedWaitLeavesItsMaskForTheNextDelivery)
{
    preciseExceptionsEnabled = true;
    const uint64_t subjectMask = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGKILL - 1)) |
                                 (1ull << (SIGSTOP - 1)) | (1ull << 40);
    putU32(kSecond, uint32_t(subjectMask));
    putU32(kSecond + 4, uint32_t(subjectMask >> 32));
    putU32(kSecond + 8, kSecond);  // pselect6's record: the set and its size
    putU32(kSecond + 12, 8);
    putU32(kBuffer + 4, 1);
    alarmAfter(50);
    EXPECT_EQ(call6(&SyscallHandler::Linux_pselect6, {33, kBuffer, 0, 0, 0, kSecond + 8}), EINTR);
    stopAlarm();
    ASSERT_EQ(t_.thread.useSuspendSavedMask, 1);
    EXPECT_EQ(sigismember(&t_.thread.suspendSavedMask, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&t_.thread.suspendSavedMask, 41), 1);
    EXPECT_EQ(sigismember(&t_.thread.suspendSavedMask, SIGKILL), 0);
    EXPECT_EQ(sigismember(&t_.thread.suspendSavedMask, SIGSTOP), 0);
    // ppoll the same; one that finds its records ready leaves the record alone.
    t_.thread.useSuspendSavedMask = 0;
    putU32(kBuffer, kReadEnd);
    putU16(kBuffer + 4, POLLIN);
    alarmAfter(50);
    EXPECT_EQ(call6(&SyscallHandler::Linux_ppoll, {kBuffer, 1, 0, kSecond, 8, 0}), EINTR);
    stopAlarm();
    EXPECT_EQ(t_.thread.useSuspendSavedMask, 1);
    t_.thread.useSuspendSavedMask = 0;
    makeReadable();
    EXPECT_EQ(call6(&SyscallHandler::Linux_ppoll, {kBuffer, 1, 0, kSecond, 8, 0}), 1);
    EXPECT_EQ(t_.thread.useSuspendSavedMask, 0);
}

TEST_F(WaitCalls, BadRecordsAreRefusedBeforeAnythingIsWritten)
{
    const uint32_t end = pages_.unmappedAddress();
    fill(end - 8, 8, 0xEE);
    putU32(kSecond, 0);
    putU32(kSecond + 4, 0);
    putU32(kSecond + 8, kSecond);
    struct Case {
        const char* name;
        SyscallHandlerFunction handler;
        uint32_t args[6];
        int error;
    } cases[] = {
        {"poll records", &SyscallHandler::Linux_poll, {end - 8, 2, 0}, EFAULT},
        {"poll count", &SyscallHandler::Linux_poll, {kBuffer, 0x7FFFFFFF, 0}, EINVAL},
        {"ppoll records", &SyscallHandler::Linux_ppoll, {end - 8, 2, 0, 0, 8}, EFAULT},
        {"ppoll time", &SyscallHandler::Linux_ppoll, {0, 0, end - 4, 0, 8}, EFAULT},
        {"ppoll mask", &SyscallHandler::Linux_ppoll, {0, 0, 0, end - 4, 8}, EFAULT},
        {"ppoll mask size", &SyscallHandler::Linux_ppoll, {0, 0, 0, kSecond, 16}, EINVAL},
        {"select set", &SyscallHandler::Linux_newselect, {33, end - 4, 0, 0, 0}, EFAULT},
        {"select time", &SyscallHandler::Linux_newselect, {1, 0, 0, 0, end - 4}, EFAULT},
        {"old select block", &SyscallHandler::Linux_select, {end - 8}, EFAULT},
        {"pselect6 record", &SyscallHandler::Linux_pselect6, {0, 0, 0, 0, 0, end - 4}, EFAULT},
        {"pselect6 size", &SyscallHandler::Linux_pselect6, {0, 0, 0, 0, 0, kBuffer}, EINVAL},
    };
    putU32(kBuffer, kSecond);
    putU32(kBuffer + 4, 16);
    for (const Case& c : cases) {
        EXPECT_EQ(call6(c.handler, c.args), c.error) << c.name;
        EXPECT_TRUE(isError_) << c.name;
        EXPECT_EQ(u32(end - 8), 0xEEEEEEEEu) << c.name;
        EXPECT_EQ(u32(end - 4), 0xEEEEEEEEu) << c.name;
    }
}

} // namespace
