// The dispatcher and its table: which rows answer ENOSYS silently, which end the process, what
// lies beyond row 310, and how a handler's result and error flag reach EAX.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "SyscallTestSupport.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "subjectMachineStateManager/common/SharedRecords.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace {

// The i386 rows that have no call behind them, and the calls refused outright, by number.
const std::set<uint32_t> kSilentRows = {17,  31,  32,  35,  44,  53,  56,  58,  98,
                                        112, 127, 130, 137, 167, 188, 189, 222, 223,
                                        251, 273, 274, 275, 276, 285, 294};
const std::set<uint32_t> kUnservedRows = {86, 113, 128, 129, 134, 166, 253, 257, 283};
const uint32_t kArgs[6] = {0x11, 0x2222, 0x333333, 0x44444444, 0xfffffffe, 0};

class Dispatch : public ::testing::Test {
protected:
    // The register block apart from EAX, before and after, must match.
    std::vector<uint32_t> registersButEax()
    {
        std::vector<uint32_t> words(t_.thread.registerBlock,
                                    t_.thread.registerBlock + ThreadContext::kRegisterSlots);
        words[REG_EAX] = 0;
        return words;
    }

    SyscallThread t_;
};

TEST_F(Dispatch, EveryRowHoldsItsKindOfHandler)
{
    for (uint32_t n = 0; n < SyscallHandler::kTableSize; ++n) {
        SyscallHandlerFunction row = SyscallHandler::tableRow(n);
        ASSERT_NE(row, nullptr) << n;
        const bool silent = kSilentRows.count(n) != 0;
        const bool unserved = kUnservedRows.count(n) != 0 || n >= 311;
        EXPECT_EQ(row == &SyscallHandler::unimplementedSilent, silent) << n;
        EXPECT_EQ(row == &SyscallHandler::unserved, unserved) << n;
    }
    EXPECT_EQ(SyscallHandler::tableRow(318), nullptr);
    EXPECT_EQ(SyscallHandler::tableRow(250), SyscallHandler::tableRow(272));
    EXPECT_EQ(SyscallHandler::tableRow(272), &SyscallHandler::fadvise64);
}

TEST_F(Dispatch, SilentRowsAnswerEnosysAndWriteNothing)
{
    for (uint32_t n : kSilentRows) {
        t_.setCall(n, kArgs);
        X86DataManagement::setRegister(&t_.thread, REG_EAX, 0x5a5a5a5a);
        std::vector<uint32_t> before = registersButEax();
        SyscallHandler::dispatchSyscall(&t_.thread);
        EXPECT_EQ(t_.reg(REG_EAX), uint32_t(-38)) << n;
        EXPECT_EQ(registersButEax(), before) << n;
    }
}

TEST_F(Dispatch, NumbersAboveTheReachableRowsAnswerEnosysSilently)
{
    for (uint32_t n : {317u, 336u, 435u, 0x7fffffffu,
                       0x80000000u, 0xFFFFFFFFu}) {
        t_.setCall(n, kArgs);
        X86DataManagement::setRegister(&t_.thread, REG_EAX, 0x5a5a5a5a);
        std::vector<uint32_t> before = registersButEax();
        SyscallHandler::dispatchSyscall(&t_.thread);
        EXPECT_EQ(t_.reg(REG_EAX), uint32_t(-38)) << n;
        EXPECT_EQ(registersButEax(), before) << n;
        EXPECT_EQ(SyscallHandler::handlerFor(n), nullptr) << n;
    }
}

TEST_F(Dispatch, CallsWithoutAFallbackGoToTheirHandlersBeyondTheTable)
{
    struct Beyond {
        uint32_t number;
        SyscallHandlerFunction handler;
    } calls[] = {{313, &SyscallHandler::splice},
                 {314, &SyscallHandler::sync_file_range},
                 {315, &SyscallHandler::tee},
                 {316, &SyscallHandler::vmsplice},
                 {318, &SyscallHandler::getcpu},
                 {320, &SyscallHandler::utimensat},
                 {321, &SyscallHandler::signalfd},
                 {322, &SyscallHandler::timerfd_create},
                 {323, &SyscallHandler::eventfd},
                 {324, &SyscallHandler::fallocate},
                 {325, &SyscallHandler::timerfd_settime},
                 {326, &SyscallHandler::timerfd_gettime},
                 {327, &SyscallHandler::signalfd4},
                 {328, &SyscallHandler::eventfd2},
                 {330, &SyscallHandler::dup3},
                 {331, &SyscallHandler::pipe2},
                 {333, &SyscallHandler::preadv},
                 {334, &SyscallHandler::pwritev},
                 {340, &SyscallHandler::prlimit64},
                 {344, &SyscallHandler::syncfs},
                 {356, &SyscallHandler::memfd_create},
                 {393, &SyscallHandler::Linux_semget},
                 {394, &SyscallHandler::Linux_semctl},
                 {397, &SyscallHandler::Linux_shmat},
                 {402, &SyscallHandler::Linux_msgctl},
                 {343, &SyscallHandler::clock_adjtime},
                 {403, &SyscallHandler::clock_gettime64},
                 {404, &SyscallHandler::clock_settime64},
                 {405, &SyscallHandler::clock_adjtime64},
                 {406, &SyscallHandler::clock_getres_time64},
                 {407, &SyscallHandler::clock_nanosleep_time64},
                 {408, &SyscallHandler::timer_gettime64},
                 {409, &SyscallHandler::timer_settime64},
                 {410, &SyscallHandler::timerfd_gettime64},
                 {411, &SyscallHandler::timerfd_settime64},
                 {412, &SyscallHandler::utimensat_time64},
                 {413, &SyscallHandler::Linux_pselect6_time64},
                 {414, &SyscallHandler::Linux_ppoll_time64},
                 {417, &SyscallHandler::Linux_recvmmsg_time64},
                 {418, &SyscallHandler::mq_timedsend_time64},
                 {419, &SyscallHandler::mq_timedreceive_time64},
                 {420, &SyscallHandler::Linux_semtimedop_time64},
                 {421, &SyscallHandler::rt_sigtimedwait_time64},
                 {422, &SyscallHandler::futex_time64},
                 {423, &SyscallHandler::sched_rr_get_interval_time64},
                 {436, &SyscallHandler::close_range},
                 {439, &SyscallHandler::faccessat2}};
    for (const Beyond& call : calls)
        EXPECT_EQ(SyscallHandler::handlerFor(call.number), call.handler) << call.number;
    // Row 310 is the last one read from the table.
    EXPECT_EQ(SyscallHandler::handlerFor(310), &SyscallHandler::unshare);
    EXPECT_EQ(SyscallHandler::handlerFor(311), &SyscallHandler::set_robust_list);
    EXPECT_EQ(SyscallHandler::handlerFor(312), &SyscallHandler::get_robust_list);
    EXPECT_EQ(SyscallHandler::handlerFor(317), nullptr);
}

// Calls this system does not serve, and numbers beyond every table, answer ENOSYS and the
// process goes on.
TEST_F(Dispatch, UnservedRowsAndUnknownNumbersAnswerEnosys)
{
    std::vector<uint32_t> numbers(kUnservedRows.begin(), kUnservedRows.end());
    for (uint32_t n : {317u, 416u, 435u, 437u, 451u, 0x7fffffffu, 0xffffffffu})
        numbers.push_back(n);
    for (uint32_t n : numbers) {
        t_.setCall(n, kArgs);
        SyscallHandler::dispatchSyscall(&t_.thread);
        EXPECT_EQ(t_.reg(REG_EAX), uint32_t(-38)) << n;
    }
}

// restart_syscall without a restart block (the translator makes interrupted calls again
// itself) answers EINTR, as Linux's.
TEST_F(Dispatch, RestartSyscallWithoutRestartBlockAnswersEintr)
{
    t_.setCall(0, kArgs);
    SyscallHandler::dispatchSyscall(&t_.thread);
    EXPECT_EQ(t_.reg(REG_EAX), uint32_t(-4));
}

// unshare(0) asks for nothing; unknown flags are refused; pivot_root reads its paths first.
TEST_F(Dispatch, UnshareAndPivotRootAnswerAsLinux)
{
    const struct {
        uint32_t number;
        uint32_t first;
        uint32_t answer;
    } cases[] = {
        {310, 0, 0},
        {310, 0x400, 0},                // CLONE_FILES of a single-threaded process
        {310, 0xffffffff, uint32_t(-22)},
        {310, 0x1, uint32_t(-22)},
        {310, 0x20000, uint32_t(geteuid() == 0 ? -22 : -1)},  // CLONE_NEWNS
        {217, 0xfffff000, uint32_t(-14)},
    };
    for (const auto& c : cases) {
        const uint32_t args[6] = {c.first, 0, 0, 0, 0, 0};
        t_.setCall(c.number, args);
        SyscallHandler::dispatchSyscall(&t_.thread);
        EXPECT_EQ(t_.reg(REG_EAX), c.answer) << c.number << " " << c.first;
    }
}

// Handlers with a chosen outcome, run through the dispatcher's completion step.
SyscallReturn errnoWithFlag(ThreadContext*, bool* isError)
{
    *isError = true;
    return 5;
}
SyscallReturn errnoWithoutFlag(ThreadContext*, bool*)
{
    return 5;
}
SyscallReturn minusOne(ThreadContext*, bool*)
{
    return -1;
}
SyscallReturn flagAndZero(ThreadContext*, bool* isError)
{
    *isError = true;
    return 0;
}
bool flagSeenClear = false;
SyscallReturn readsTheFlag(ThreadContext*, bool* isError)
{
    flagSeenClear = !*isError;
    return 7;
}

TEST_F(Dispatch, ResultsAndErrnoValuesReachEax)
{
    struct Case {
        SyscallHandlerFunction handler;
        uint32_t eax;
    } cases[] = {
        {&errnoWithFlag, uint32_t(-5)},
        {&errnoWithoutFlag, 5},
        {&minusOne, 0xFFFFFFFFu},
        {&flagAndZero, 0},
    };
    for (const Case& c : cases) {
        t_.setCall(20, kArgs);
        SyscallHandler::completeSyscall(&t_.thread, c.handler);
        EXPECT_EQ(t_.reg(REG_EAX), c.eax);
    }
    SyscallHandler::completeSyscall(&t_.thread, &readsTheFlag);
    EXPECT_TRUE(flagSeenClear);
    EXPECT_EQ(t_.reg(REG_EAX), 7u);
}

TEST_F(Dispatch, RowsNotBuiltYetAnswerEnosysWithoutEndingTheProcess)
{
    // break (17) has no handler, as on Linux; like every such row it must never meet the
    // fatal default.
    t_.setCall(17, kArgs);
    SyscallHandler::dispatchSyscall(&t_.thread);
    EXPECT_EQ(t_.reg(REG_EAX), uint32_t(-38));
}

// Every call that names a descriptor is checked against the program's table before its
// handler runs: a descriptor open on the host but without an entry (the translator's log or
// daemon socket) answers EBADF, whatever the call.
TEST_F(Dispatch, DescriptorsWithoutAnEntryAnswerBadDescriptorBeforeAnyHandler)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptorTable table;
    table.capacity = 64;
    table.entries = static_cast<FileDescriptorEntry**>(calloc(64, sizeof(void*)));
    t_.thread.descriptorTable = &table;
    const uint32_t foreign = uint32_t(ends[1]);  // open on the host, not the program's
    const struct {
        uint32_t number;
        uint32_t args[6];
    } calls[] = {
        {3, {foreign, 0, 0, 0, 0, 0}},          // read
        {4, {foreign, 0, 0, 0, 0, 0}},          // write
        {6, {foreign, 0, 0, 0, 0, 0}},          // close
        {41, {foreign, 0, 0, 0, 0, 0}},         // dup
        {63, {foreign, 5, 0, 0, 0, 0}},         // dup2
        {54, {foreign, 0x541b, 0, 0, 0, 0}},    // ioctl
        {55, {foreign, 1, 0, 0, 0, 0}},         // fcntl
        {100, {foreign, 0, 0, 0, 0, 0}},        // fstatfs
        {133, {foreign, 0, 0, 0, 0, 0}},        // fchdir
        {187, {1, foreign, 0, 1, 0, 0}},        // sendfile, the source
        {187, {foreign, 1, 0, 1, 0, 0}},        // sendfile, the destination
        {255, {foreign, 2, 0, 0, 0, 0}},        // epoll_ctl, a delete (no event to read first)
        {143, {foreign, 1, 0, 0, 0, 0}},        // flock, a known operation
        {320, {foreign, 0, 0, 0, 0, 0}},        // utimensat without a path
        {330, {foreign, 63, 0, 0, 0, 0}},       // dup3 (to another number: the same is EINVAL)
        {362, {foreign, 0, 0, 0, 0, 0}},        // connect
    };
    for (const auto& c : calls) {
        t_.setCall(c.number, c.args);
        SyscallHandler::dispatchSyscall(&t_.thread);
        EXPECT_EQ(t_.reg(REG_EAX), uint32_t(-EBADF)) << c.number;
    }
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), 0);  // untouched on the host
    EXPECT_EQ(::write(ends[1], "x", 1), 1);

    // With an entry the call reaches its handler.
    table.entries[ends[0]] = FileDescriptorEntry::create(0, nullptr, 0);
    const uint32_t fionread[6] = {uint32_t(ends[0]), 0x541b, 0, 0, 0, 0};
    t_.setCall(54, fionread);
    SyscallHandler::dispatchSyscall(&t_.thread);
    EXPECT_NE(t_.reg(REG_EAX), uint32_t(-EBADF));
    table.entries[ends[0]]->release();
    table.entries[ends[0]] = nullptr;
    t_.thread.descriptorTable = nullptr;
    free(table.entries);
    table.entries = nullptr;
    table.capacity = 0;
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
