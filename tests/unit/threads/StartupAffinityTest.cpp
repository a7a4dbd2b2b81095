// A process started in the one-CPU mode with no CPU from the daemon (no daemon at all here):
// every thread is bound to the processor start-up runs on, and a forked child's way out of the
// mode puts every thread back on the mask saved at start-up.
#include "ThreadsTestSupport.h"

#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>
#include <sys/syscall.h>

namespace {

// A second host thread that waits until told to finish.
struct Helper {
    volatile uint32_t tid = 0;
    volatile int finish = 0;
};

void* helperBody(void* arg)
{
    Helper* h = static_cast<Helper*>(arg);
    h->tid = uint32_t(syscall(SYS_gettid));
    while (!h->finish)
        usleep(1000);
    return nullptr;
}

class StartupAffinityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedHooks = memoryConsistencyHooks;
        memoryConsistencyHooks = MemoryConsistencyHooks{};
        savedDynamic = DYNAMIC_MEMORY_CONSISTENCY;
        savedAllowExclusive = ALLOW_EXCLUSIVE_MODE;
        DYNAMIC_MEMORY_CONSISTENCY = false;
        ALLOW_EXCLUSIVE_MODE = false;
        original = maskOf(currentTid());
    }
    void TearDown() override
    {
        syscall(SYS_sched_setaffinity, 0, sizeof original.bytes, original.bytes);
        memoryConsistencyMode = 0;
        memoryConsistencyHooks = savedHooks;
        DYNAMIC_MEMORY_CONSISTENCY = savedDynamic;
        ALLOW_EXCLUSIVE_MODE = savedAllowExclusive;
    }
    MemoryConsistencyHooks savedHooks;
    bool savedDynamic = true;
    bool savedAllowExclusive = true;
    Mask original;
};

TEST_F(StartupAffinityTest, WithoutADaemonCpuEveryThreadIsBoundToTheStartUpProcessor)
{
    ProcessObjects objects;
    Helper helper;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, helperBody, &helper), 0);
    while (helper.tid == 0)
        usleep(1000);
    ThreadContext* caller = threadManager->getCurrentContext(true);
    ThreadContext* second = new ThreadContext(false);
    second->tid = helper.tid;
    threadManager->setContextForThread(helper.tid, second);

    initialiseMemoryConsistency(caller, 2);

    EXPECT_EQ(memoryConsistencyMode, 2u);
    const Mask mainMask = maskOf(currentTid());
    const Mask secondMask = maskOf(helper.tid);
    EXPECT_EQ(cpusIn(mainMask), 1);
    EXPECT_EQ(memcmp(mainMask.bytes, secondMask.bytes, sizeof mainMask.bytes), 0);
    // The mode's own check agrees with the mask it set.
    checkAffinityMask(caller);

    // A forked child leaves the mode: every thread back on the saved mask, mode 0.
    leaveAffinityModeInChild();
    EXPECT_EQ(memoryConsistencyMode, 0u);
    EXPECT_EQ(memcmp(maskOf(helper.tid).bytes, original.bytes, sizeof original.bytes), 0);
    EXPECT_EQ(memcmp(maskOf(currentTid()).bytes, original.bytes, sizeof original.bytes), 0);

    helper.finish = 1;
    pthread_join(thread, nullptr);
    threadManager->removeThread(helper.tid);
    delete second;
}

} // namespace
