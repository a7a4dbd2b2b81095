// Host threads that are ending: a fork waits until they are gone, since the host may hold a
// lock of its own while a thread ends and a child forked then would inherit it held.
#include "ThreadsTestSupport.h"

#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/LeavingHostThreads.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Ending {
    std::atomic<uint32_t> tid{0};
    std::atomic<bool> end{false};
};

void* endWhenTold(void* raw)
{
    Ending* ending = static_cast<Ending*>(raw);
    ending->tid = uint32_t(Utility::getThreadId());
    while (!ending->end)
        usleep(1000);
    usleep(200000);
    return nullptr;
}

TEST(LeavingHostThreadsTest, AwaitingReturnsOnlyOnceTheNotedThreadIsGone)
{
    Ending ending;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, endWhenTold, &ending), 0);
    pthread_detach(thread);
    while (ending.tid == 0)
        sched_yield();
    LeavingHostThreads leaving;
    leaving.note(ending.tid);
    ending.end = true;
    leaving.awaitAll();
    EXPECT_EQ(syscall(SYS_tgkill, getpid(), pid_t(ending.tid.load()), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(leaving.count(), 0u);
}

// Every slot taken: threads already gone make room, and the list never overflows.
TEST(LeavingHostThreadsTest, AFullListDropsTheThreadsAlreadyGone)
{
    LeavingHostThreads leaving;
    leaving.threadExists = [](uint32_t tid) { return tid % 2 == 0; };
    for (uint32_t tid = 1; tid <= LeavingHostThreads::kSlots; ++tid)
        leaving.note(tid);
    EXPECT_EQ(leaving.count(), LeavingHostThreads::kSlots);
    leaving.note(1000);
    EXPECT_EQ(leaving.count(), LeavingHostThreads::kSlots / 2 + 1);
}

int existsAsked = 0;
bool goneAtTheThirdLook(uint32_t)
{
    return ++existsAsked < 3;
}

TEST(LeavingHostThreadsTest, TheForkLocksAwaitTheEndingThreads)
{
    ProcessObjects objects;
    ThreadContext* t = threadManager->getCurrentContext(true);
    bool (*saved)(uint32_t) = leavingHostThreads.threadExists;
    leavingHostThreads.threadExists = goneAtTheThirdLook;
    existsAsked = 0;
    leavingHostThreads.note(4242);
    lockTranslatorForFork(t, false);
    EXPECT_EQ(existsAsked, 3);
    EXPECT_EQ(leavingHostThreads.count(), 0u);
    unlockTranslatorAfterFork(t, false);
    leavingHostThreads.threadExists = saved;
}

} // namespace
