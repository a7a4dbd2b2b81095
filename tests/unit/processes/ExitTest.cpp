// exit and exit_group: the last thread ends the process with the subject's status; any other
// thread leaves, zeroing its clear-tid word and waking a waiter on it, and the process goes on.
#include "ProcessTestSupport.h"
#include "RunLoopSeam.h"

#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kExit = 1;
constexpr uint32_t kExitGroup = 252;

struct EndingCall {
    const char* name;
    uint32_t number;
    SyscallHandlerFunction handler;
};
// With a single thread left both calls must end the process in the same way, so one test runs the
// two through the same statuses.
const EndingCall kEndingCalls[] = {
    {"exit", kExit, &SyscallHandler::exit},
    {"exit_group", kExitGroup, &SyscallHandler::exit_group},
};

// EXPECT_EXIT runs its statement in a child process, so the exit ends that child and not the test
// run. The fresh manager there holds just the one context, whatever was registered before. Of the
// statuses, 255 is the largest that fits the 8 bits a parent can read back.
TEST(ProcessExitDeathTest, TheOnlyThreadEndsTheProcessWithItsStatus)
{
    for (const EndingCall& c : kEndingCalls) {
        for (uint32_t status : {0u, 3u, 255u}) {
            EXPECT_EXIT(
                {
                    threadManager = new ThreadManager();
                    SyscallThread conventions;
                    ThreadContext* only = newRegisteredContext();
                    setCallOf(only, c.number, {status, 0, 0, 0, 0, 0});
                    bool isError = false;
                    c.handler(only, &isError);
                },
                ::testing::ExitedWithCode(int(status)), "")
                << c.name << " " << status;
        }
    }
}

// The second context has no host thread behind it; it only brings the count to 2. A plain exit
// would then let the process go on, while exit_group has to end it with status 9.
TEST(ProcessExitDeathTest, ExitGroupBesideAnotherThreadEndsTheWholeProcess)
{
    EXPECT_EXIT(
        {
            threadManager = new ThreadManager();
            SyscallThread conventions;
            ThreadContext* caller = newRegisteredContext();
            ThreadContext other(false);
            threadManager->setContextForThread(caller->tid + 1, &other);
            ASSERT_EQ(threadManager->getThreadCount(), 2u);
            setCallOf(caller, kExitGroup, {9, 0, 0, 0, 0, 0});
            bool isError = false;
            SyscallHandler::exit_group(caller, &isError);
        },
        ::testing::ExitedWithCode(9), "");
}

// The parameter is handed to the page mapping as its mode, so the same exit is checked on
// differently mapped memory.
class SecondThreadExit : public ::testing::TestWithParam<uint32_t> {
protected:
    static constexpr SubjectAddress kClearTid = SubjectPages::kBase + 0x20;

    void SetUp() override { pages_.map(GetParam(), 1); }

    SubjectPages pages_;
};

struct ExitingThread {
    SubjectAddress clearTid;
    int32_t exitStatus = -1;
    uint32_t countDuringRun = 0;
    bool returnedFromRunLoop = false;
};

ExitingThread* exiting = nullptr;

void callExitInRunLoop(RunLoopResumePoint*, ThreadContext* t)
{
    bool isError = false;
    exiting->countDuringRun = threadManager->getThreadCount();
    SyscallHandler::exit(t, &isError);
}

// Calls exit from inside a run loop, because a thread without a stack of its own leaves by coming
// back out of that loop. The status is then read from the context, which still exists as a local
// here.
void* runExitingThread(void*)
{
    RegisteredThread second;
    second.thread.clearChildTid = exiting->clearTid;
    second.setCall(kExit, {42, 0, 0, 0, 0, 0});
    runLoopStandInBody = callExitInRunLoop;
    runLoop(&second.thread.resumePoint, &second.thread);
    runLoopStandInBody = nullptr;
    exiting->returnedFromRunLoop = true;
    exiting->exitStatus = second.thread.exitStatus;
    // The thread left the manager; the destructor's removal finds nothing more to remove.
    threadManager->addContext(&second.thread);
    return nullptr;
}

struct Waiter {
    uint64_t hostWord;
    uint32_t expected;
    // Volatile because the main thread polls it in a loop while this thread sets it.
    volatile long tid = 0;
    long result = 0;
    int error = 0;
};

void* waitOnWord(void* argument)
{
    Waiter* w = static_cast<Waiter*>(argument);
    // A bound of 30 seconds turns a missing wake into a failed check instead of a hang.
    const struct timespec bound = {30, 0};
    w->tid = syscall(SYS_gettid);
    w->result = syscall(SYS_futex, w->hostWord, FUTEX_WAIT, w->expected, &bound, nullptr, 0);
    // errno means something only after a failure, so it is kept as 0 when the wait was ended by a
    // wake.
    w->error = w->result < 0 ? errno : 0;
    return nullptr;
}

TEST_P(SecondThreadExit, ClearsItsTidWordWakesTheWaiterAndLeavesTheProcessRunning)
{
    RegisteredThread main;
    storeTestWord(pages_, kClearTid, 0x1234);

    Waiter waiter;
    waiter.hostWord = Mapper::hostAddressIn(Mapper::getPageRange(kClearTid), kClearTid);
    // The raw bytes are copied, since the kernel compares the word as it lies in host memory.
    memcpy(&waiter.expected, pages_.at(kClearTid), 4);
    pthread_t waiterThread;
    ASSERT_EQ(pthread_create(&waiterThread, nullptr, waitOnWord, &waiter), 0);
    // Waits until the kernel shows the waiter asleep. If the exit cleared the word before the wait
    // began, the futex call would find a mismatch and fail at once, and the wake would go
    // untested.
    while (waiter.tid == 0 || hostThreadState(waiter.tid) != 'S')
        sched_yield();

    ExitingThread record;
    record.clearTid = kClearTid;
    exiting = &record;
    pthread_t second;
    ASSERT_EQ(pthread_create(&second, nullptr, runExitingThread, nullptr), 0);
    pthread_join(second, nullptr);
    pthread_join(waiterThread, nullptr);

    // The main thread and the leaving one: exit was called with another thread still registered,
    // which is why the process goes on.
    EXPECT_EQ(record.countDuringRun, 2u);
    EXPECT_TRUE(record.returnedFromRunLoop);
    EXPECT_EQ(record.exitStatus, 42);
    EXPECT_EQ(loadTestWord(pages_, kClearTid), 0u);
    EXPECT_EQ(waiter.result, 0) << "woken, not timed out (" << waiter.error << ")";
    EXPECT_EQ(*threadManager->threadCreationLockWord(), 0u);
    EXPECT_EQ(subjectRegionLock, 0u);
}

INSTANTIATE_TEST_SUITE_P(MemoryModes, SecondThreadExit, ::testing::Values(0u, 3u));

// A thread with a host stack of its own frees that stack with the host thread's end.
struct OwnStackExit {
    void* base;
    uint64_t size;
    bool returned = false;
};

// Gives the context a stack region that the host thread does not really run on, so the test can
// probe it after the exit. With a base set, exit does not come back, and returned stays false.
void* exitWithOwnStack(void* argument)
{
    OwnStackExit* e = static_cast<OwnStackExit*>(argument);
    ThreadContext* t = newRegisteredContext();
    t->targetStackBase = reinterpret_cast<uint64_t>(e->base);
    t->targetStackSize = e->size;
    setCallOf(t, kExit, {6, 0, 0, 0, 0, 0});
    bool isError = false;
    SyscallHandler::exit(t, &isError);
    e->returned = true;
    return nullptr;
}

TEST(OwnStackExit, TheStackIsUnmappedAndTheHostThreadEnds)
{
    SubjectPages pages;
    pages.map(0, 1);
    RegisteredThread main;
    const uint32_t threadsBefore = threadManager->getThreadCount();
    OwnStackExit e;
    e.size = 0x200000;
    e.base = mmap(nullptr, e.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(e.base, MAP_FAILED);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, exitWithOwnStack, &e), 0);
    pthread_join(thread, nullptr);
    EXPECT_FALSE(e.returned);
    // A probe for the unmapping: msync answers -1 with ENOMEM when the range is not mapped. errno
    // is read straight after, before another call can change it.
    EXPECT_EQ(msync(e.base, e.size, MS_ASYNC), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(threadManager->getThreadCount(), threadsBefore);
    EXPECT_EQ(*threadManager->threadCreationLockWord(), 0u);
}

TEST(ClearChildTid, AnUnwritableWordIsSkippedAndTheFieldCleared)
{
    SubjectPages pages;
    pages.map(0, 1);
    RegisteredThread t;
    // One word lies wholly on the unmapped page; the other starts two bytes before it, so only
    // half of it can be written. In both cases the field must still end at 0.
    for (SubjectAddress address : {pages.unmappedAddress(), pages.unmappedAddress() - 2}) {
        t.thread.clearChildTid = address;
        clearChildTidOnExit(&t.thread);
        EXPECT_EQ(t.thread.clearChildTid, 0u);
    }
    // A vfork child shares its parent's memory: its word belongs to the parent.
    storeTestWord(pages, SubjectPages::kBase, 7);
    // Kind 1 marks the vfork child: the word is mapped and writable, yet it must keep its 7.
    t.thread.cloneKind = 1;
    t.thread.clearChildTid = SubjectPages::kBase;
    clearChildTidOnExit(&t.thread);
    EXPECT_EQ(loadTestWord(pages, SubjectPages::kBase), 7u);
    // Set back before the fixture's destructor sees the context, so that it goes as an ordinary
    // thread.
    t.thread.cloneKind = 0;
}

} // namespace
