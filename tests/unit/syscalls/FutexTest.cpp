// The futex call: waits compare the byte-reversed value with the little-endian subject word,
// counts and masks pass unchanged, the op's flags reach the host, a pending subject signal
// stops a wait before the host call, and in mode 3 the word's page comes to window 0 so that
// waiters and wakers meet at one host address. The commands that change the word write it in
// the subject's byte order.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "SubjectPages.h"
#include "SyscallTestSupport.h"

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Drives SyscallHandler::futex with arguments and words in subject memory, and checks the answer,
// the error flag and the bytes left behind. The suite is parameterised by the page-map mode, which
// SetUp passes to the subject pages. call() loads a thread with the arguments, clears the flag and
// invokes the handler, while storeWord and wordAt handle the words byte by byte, so the host's own
// byte order plays no part. Tests that need a sleeper start host threads on runWaiter, each with
// its own SyscallThread, and wake them from the main one.
typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kAllBits = 0xFFFFFFFFu;

class Futex : public ::testing::TestWithParam<uint32_t> {
protected:
    static constexpr SubjectAddress kWord = SubjectPages::kBase + 0x40;
    // The two words are more than 4096 bytes apart, so they never share a page and a two-word
    // command has two pages to prepare.
    static constexpr SubjectAddress kSecondWord = SubjectPages::kBase + 4096 + 0x80;
    static constexpr SubjectAddress kTimeout = SubjectPages::kBase + 0x100;

    void SetUp() override
    {
        pages_.map(GetParam(), 2);
        main_.thread.tid = uint32_t(syscall(SYS_gettid));  // the region lock records its owner
    }

    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    void storeWord(SubjectAddress address, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            pages_.at(address)[i] = uint8_t(value >> (8 * i));
    }

    // The subject's timeout is two 32-bit words, eight bytes in all, not the 16-byte timespec of a
    // 64-bit host.
    void storeTimeout(SubjectAddress address, int32_t seconds, int32_t nanoseconds)
    {
        storeWord(address, uint32_t(seconds));
        storeWord(address + 4, uint32_t(nanoseconds));
    }

    // A failure comes back as a positive errno with *isError set, so the number alone is
    // ambiguous: 1 may be one woken waiter or EPERM. Tests have to check the flag as well.
    static SyscallReturn call(SyscallThread* t, bool* isError, const uint32_t (&args)[6])
    {
        t->setCall(240, args);
        *isError = false;
        return SyscallHandler::futex(&t->thread, isError);
    }

    SubjectPages pages_;
    SyscallThread main_;
};

// What the host kernel answers for one futex call on a host word: the oracle for the flags.
struct HostAnswer {
    long result;
    int error;
};

HostAnswer hostFutex(uint32_t* word, uint32_t op, uint32_t value, const struct timespec* timeout,
                     uint32_t* second, uint32_t value3)
{
    // errno means something only after a failed call, so the error is kept as 0 when the result is
    // not negative.
    errno = 0;
    long result = syscall(SYS_futex, word, op, value, timeout, second, value3);
    return {result, result < 0 ? errno : 0};
}

TEST_P(Futex, EveryCommandWithEachFlagIsAnsweredAsTheHostAnswersIt)
{
    // The untimed waits ask for 2 or 3 while the word holds 1, so they are refused and cannot
    // sleep for ever. The waits that do match carry a timeout.
    struct Command {
        uint32_t command, value, value3;
        bool timed;
    } commands[] = {
        {FUTEX_WAIT, 1, 0, true},  // the word matches: the wait runs out its timeout
        {FUTEX_WAIT, 2, 0, false},
        {FUTEX_WAKE, 1, 0, false},
        {FUTEX_FD, 10, 0, false},
        {FUTEX_REQUEUE, 1, 0, false},
        {FUTEX_CMP_REQUEUE, 1, 1, false},
        {FUTEX_CMP_REQUEUE, 1, 2, false},
        {FUTEX_WAIT_BITSET, 1, kAllBits, true},
        {FUTEX_WAIT_BITSET, 3, kAllBits, false},
        {FUTEX_WAKE_BITSET, 1, kAllBits, false},
    };
    for (const Command& c : commands) {
        // 128 is FUTEX_PRIVATE_FLAG, 256 is FUTEX_CLOCK_REALTIME and 384 is both. Not every
        // command accepts the clock flag, and which do depends on the kernel, so the expected
        // answer is asked of the host and not written down here.
        for (uint32_t flags : {0u, 128u, 256u, 384u}) {
            const uint32_t op = c.command | flags;
            uint32_t hostWord = 1, hostSecond = 0;
            // One millisecond. FUTEX_WAIT takes it as a duration; FUTEX_WAIT_BITSET takes it as a
            // point in time, which is long past, so that wait ends at once.
            const struct timespec timeout = {0, 1000000};
            HostAnswer expected = hostFutex(&hostWord, op, c.value, c.timed ? &timeout : nullptr,
                                            &hostSecond, c.value3);
            storeWord(kWord, 1);
            storeTimeout(kTimeout, 0, 1000000);
            bool isError = false;
            // The fourth argument is a timeout address for the waits but a count for the requeue
            // commands. Nobody waits on these words, so the count does not affect the answer.
            SyscallReturn result =
                call(&main_, &isError,
                     {kWord, op, c.value, c.timed ? kTimeout : c.command == FUTEX_REQUEUE ||
                                                            c.command == FUTEX_CMP_REQUEUE ? 1u : 0u,
                      kSecondWord, c.value3});
            if (expected.error != 0) {
                EXPECT_TRUE(isError) << "op " << op << " value " << c.value;
                EXPECT_EQ(result, expected.error) << "op " << op << " value " << c.value;
            } else {
                EXPECT_FALSE(isError) << "op " << op << " value " << c.value;
                EXPECT_EQ(result, expected.result) << "op " << op;
            }
        }
    }
}

uint32_t wordAt(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// The commands that change the word write it little-endian, as an x86 kernel would.
TEST_P(Futex, WakeOpChangesTheSecondWordInSubjectOrder)
{
    storeWord(kWord, 0);
    storeWord(kSecondWord, 0x01020304);
    bool isError = false;
    // second += 0x10; wake on the second when it was 0x01020304
    const uint32_t op = FUTEX_OP(FUTEX_OP_ADD, 0x10, FUTEX_OP_CMP_EQ, 0x304);
    // 0x01020304 + 0x10 gives 0x01020314. Nobody waits on either word, so the wake count is 0
    // however the comparison turns out.
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_WAKE_OP, 1, 1, kSecondWord, op}), 0);
    EXPECT_FALSE(isError);
    EXPECT_EQ(wordAt(pages_.at(kSecondWord)), 0x01020314u);
    // Bits 28 to 30 choose the operation, and 7 is none of the defined ones (0 to 4). The call
    // must fail before it writes, so the word keeps the value from the first call.
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_WAKE_OP, 1, 1, kSecondWord, 0x70000000}),
              ENOSYS);
    EXPECT_TRUE(isError);
    EXPECT_EQ(wordAt(pages_.at(kSecondWord)), 0x01020314u);
}

TEST_P(Futex, PiLockWritesTheOwnerAndUnlockFreesIt)
{
    const uint32_t tid = uint32_t(syscall(SYS_gettid));
    storeWord(kWord, 0);
    bool isError = false;
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_LOCK_PI, 0, 0, 0, 0}), 0);
    EXPECT_FALSE(isError);
    // A PI futex word is 0 when free and holds the owner's thread id when taken.
    EXPECT_EQ(wordAt(pages_.at(kWord)), tid);
    // The caller already owns the lock, so even the try variant reports a deadlock and not EAGAIN.
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_TRYLOCK_PI, 0, 0, 0, 0}), EDEADLK);
    EXPECT_TRUE(isError);
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_UNLOCK_PI, 0, 0, 0, 0}), 0);
    EXPECT_FALSE(isError);
    EXPECT_EQ(wordAt(pages_.at(kWord)), 0u);
    // The word is 0 again and names no owner, so the caller has nothing to unlock.
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_UNLOCK_PI, 0, 0, 0, 0}), EPERM);
    EXPECT_TRUE(isError);
    // The mark without a thread id means that the last owner died and the lock is free. Taking it
    // adds the new owner's id and must keep the mark, which tells the owner that the protected
    // data may be inconsistent.
    storeWord(kWord, FUTEX_OWNER_DIED);
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_TRYLOCK_PI, 0, 0, 0, 0}), 0);
    EXPECT_EQ(wordAt(pages_.at(kWord)), tid | FUTEX_OWNER_DIED);
}

TEST_P(Futex, PiCommandsCheckTheirWordsAndFlags)
{
    storeWord(kWord, 0);
    bool isError = false;
    // A futex word must be aligned to four bytes, and kWord + 1 is not.
    EXPECT_EQ(call(&main_, &isError, {kWord + 1, FUTEX_LOCK_PI, 0, 0, 0, 0}), EINVAL);
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_UNLOCK_PI | FUTEX_CLOCK_REALTIME, 0, 0, 0, 0}),
              ENOSYS);
    // Requeueing to a PI futex needs two different words and a wake count of exactly 1. Once both
    // hold, the last argument is compared with the first word: 1 against 0 gives EAGAIN.
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_CMP_REQUEUE_PI, 1, 0, kWord, 0}), EINVAL);
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_CMP_REQUEUE_PI, 2, 0, kSecondWord, 0}),
              EINVAL);
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_CMP_REQUEUE_PI, 1, 0, kSecondWord, 1}),
              EAGAIN);
    // An owner that does not exist.
    storeWord(kWord, 0x3ffffff0);
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_LOCK_PI, 0, 0, 0, 0}), ESRCH);
    EXPECT_TRUE(isError);
    for (uint32_t unknown : {14u, 15u}) {
        EXPECT_EQ(call(&main_, &isError, {kWord, unknown, 0, 0, 0, 0}), ENOSYS) << unknown;
        EXPECT_TRUE(isError);
    }
}

TEST_P(Futex, TheTimeoutIsReadWholeOrRefused)
{
    storeWord(kWord, 1);
    // The seconds would lie in the four bytes below the unmapped address and the nanoseconds at
    // it, so a check of the first byte alone would not be enough.
    const SubjectAddress straddling = pages_.unmappedAddress() - 4;
    for (SubjectAddress timeout : {pages_.unmappedAddress(), straddling}) {
        bool isError = false;
        // The word equals the expected value, so EAGAIN cannot hide a timeout that was not
        // checked.
        EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_WAIT, 1, timeout, 0, 0}), EFAULT);
        EXPECT_TRUE(isError);
    }
}

TEST_P(Futex, APendingSubjectSignalStopsTheWaitBeforeTheHostCall)
{
    storeWord(kWord, 1);
    // Were the wait made, it would end by its timeout, not by EINTR.
    storeTimeout(kTimeout, 2, 0);
    // The flag is set before the call on this same thread, so the outcome does not depend on
    // timing.
    main_.thread.signalPending = 1;
    bool isError = false;
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_WAIT, 1, kTimeout, 0, 0}), EINTR);
    EXPECT_TRUE(isError);
    EXPECT_EQ(main_.thread.restartSyscall, 0);
    main_.thread.signalPending = 0;
}

TEST_P(Futex, TheWordsPageIsMarkedAndInModeThreeMovedToWindowZero)
{
    storeWord(kWord, 0x01020304);
    storeWord(kSecondWord, 0x0a0b0c0d);
    bool isError = false;
    // The compare value 7 differs from 0x01020304, so nothing is woken or moved. The pages must be
    // marked all the same, because that has to happen before the host looks at the words.
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_CMP_REQUEUE, 1, 1, kSecondWord, 7}), EAGAIN);
    for (SubjectAddress address : {kWord, kSecondWord}) {
        // The protection table has one entry per 4 KB page, hence the shift by 12.
        EXPECT_NE(Mapper::getPageProtectionTable()[address >> 12] & Mapper::kProtectionPinned, 0)
            << std::hex << address;
        EXPECT_EQ(Mapper::getPageRange(address), 0u) << "window 0 in every mode";
    }
    // The words kept their contents through the move.
    EXPECT_EQ(memcmp(pages_.at(kWord), "\x04\x03\x02\x01", 4), 0);
    EXPECT_EQ(memcmp(pages_.at(kSecondWord), "\x0d\x0c\x0b\x0a", 4), 0);
}

// A waiter on its own host thread with its own context.
struct Waiter {
    SyscallThread* thread;
    uint32_t args[6];
    // The starting values are those of a failure, so a waiter that never reached the handler
    // cannot pass the checks made after the join.
    SyscallReturn result = -1;
    bool isError = true;
    pthread_t handle{};
};

void* runWaiter(void* argument)
{
    Waiter* w = static_cast<Waiter*>(argument);
    // The id has to be taken here and not by the creator, because gettid answers for the calling
    // thread and the region lock needs the waiter's own id.
    w->thread->thread.tid = uint32_t(syscall(SYS_gettid));
    w->thread->setCall(240, w->args);
    w->isError = false;
    w->result = SyscallHandler::futex(&w->thread->thread, &w->isError);
    return nullptr;
}

struct OpPair {
    uint32_t wait, wake;
};

TEST_P(Futex, AWaiterSleepsUntilAWakeOfTheSameKindReachesIt)
{
    // Waiter and waker must agree on the private flag, or the kernel looks for them under
    // different keys. The clock flag affects only the timeout, so the last wake goes without it.
    const OpPair pairs[] = {
        {FUTEX_WAIT, FUTEX_WAKE},
        {FUTEX_WAIT_PRIVATE, FUTEX_WAKE_PRIVATE},
        {FUTEX_WAIT_BITSET, FUTEX_WAKE_BITSET},
        {FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME,
         FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG},
    };
    for (const OpPair& pair : pairs) {
        storeWord(kWord, 1);
        SyscallThread context;
        // The sixth argument is the bit set; the plain waits and wakes ignore it. The fourth is 0,
        // so the waiter has no timeout and only a wake ends its sleep.
        Waiter w{&context, {kWord, pair.wait, 1, 0, 0, kAllBits}};
        ASSERT_EQ(pthread_create(&w.handle, nullptr, runWaiter, &w), 0);
        // The wake counts the waiters it reached: repeat it until the waiter is asleep.
        SyscallReturn woken = 0;
        // A wake that finds no sleeper returns 0 and is not remembered. The word stays 1
        // throughout, so a waiter that arrives late still goes to sleep and a later round reaches
        // it.
        while (woken == 0) {
            bool isError = false;
            woken = call(&main_, &isError, {kWord, pair.wake, 1, 0, 0, kAllBits});
            ASSERT_FALSE(isError) << pair.wake;
            if (woken == 0)
                sched_yield();
        }
        EXPECT_EQ(woken, 1);
        pthread_join(w.handle, nullptr);
        EXPECT_FALSE(w.isError) << pair.wait << " gave " << w.result;
        EXPECT_EQ(w.result, 0);
    }
}

TEST_P(Futex, AWaitForAnotherValueReturnsAtOnce)
{
    storeWord(kWord, 1);
    bool isError = false;
    // No timeout is given: a wait that wrongly accepted the value would hang here.
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_WAIT, 2, 0, 0, 0}), EAGAIN);
    EXPECT_TRUE(isError);
}

TEST_P(Futex, RequeuedWaitersAreAllWokenByOneWakeOfIntMax)
{
    storeWord(kWord, 1);
    // The waiters expect 1, but the kernel compares the value only when a wait begins, so moving
    // them to a word that holds 0 does not end their sleep.
    storeWord(kSecondWord, 0);
    SyscallThread contexts[3];
    Waiter waiters[3] = {{&contexts[0], {kWord, FUTEX_WAIT, 1, 0, 0, 0}},
                         {&contexts[1], {kWord, FUTEX_WAIT, 1, 0, 0, 0}},
                         {&contexts[2], {kWord, FUTEX_WAIT, 1, 0, 0, 0}}};
    for (Waiter& w : waiters)
        ASSERT_EQ(pthread_create(&w.handle, nullptr, runWaiter, &w), 0);
    // Move each sleeper to the second word as it arrives (wake none, move all).
    SyscallReturn moved = 0;
    while (moved < 3) {
        bool isError = false;
        SyscallReturn now =
            call(&main_, &isError, {kWord, FUTEX_CMP_REQUEUE, 0, INT_MAX, kSecondWord, 1});
        ASSERT_FALSE(isError) << now;
        // With a wake count of 0 the answer is the number moved. The waiters may arrive in any
        // grouping, for instance 1, then 0, then 2, and the sum ends at 3.
        moved += now;
        if (now == 0)
            sched_yield();
    }
    EXPECT_EQ(moved, 3);
    bool isError = false;
    EXPECT_EQ(call(&main_, &isError, {kWord, FUTEX_WAKE, INT_MAX, 0, 0, 0}), 0)
        << "nobody waits on the first word any more";
    EXPECT_EQ(call(&main_, &isError, {kSecondWord, FUTEX_WAKE, INT_MAX, 0, 0, 0}), 3);
    for (Waiter& w : waiters) {
        pthread_join(w.handle, nullptr);
        EXPECT_FALSE(w.isError);
        EXPECT_EQ(w.result, 0);
    }
}

// The suite runs once for each of the modes 0, 1 and 3, with the pages mapped anew for every test.
INSTANTIATE_TEST_SUITE_P(Modes, Futex, ::testing::Values(0u, 1u, 3u));

} // namespace
