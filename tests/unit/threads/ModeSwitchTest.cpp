// Mode switches with real threads: before memory moves every other thread is outside generated
// code and held there; mode 3 gives each thread its own identifier and mode 4 takes them back;
// the binding modes put every thread on one CPU and leaving them restores the saved mask; a
// forked child of a binding mode runs in mode 0.
#include "ThreadsTestSupport.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/AccessIdentifierTable.h"
#include "subjectMachineStateManager/common/ExclusiveExecutionToken.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <vector>

namespace {

Partition* const kSomePartition = reinterpret_cast<Partition*>(uintptr_t(0x20000));

// A thread in generated code: a prod makes it drop its partition and restart, meeting the gate.
// On its way back it names its partition before it reads the stop flag, as the translator's exit
// does: named after the read, a stop that began between the two would find it stopped and move
// memory while it runs.
struct Runner {
    ThreadContext context{false};
    std::atomic<bool> registered{false};
    std::atomic<bool> quit{false};
    pthread_t thread;
};

thread_local Runner* currentRunner = nullptr;
std::atomic<int> prods{0};

void onProd(int)
{
    ++prods;
    if (currentRunner != nullptr)
        __atomic_store_n(&currentRunner->context.cachedPartition, static_cast<Partition*>(nullptr),
                         __ATOMIC_RELEASE);
}

void* run(void* raw)
{
    Runner* r = static_cast<Runner*>(raw);
    currentRunner = r;
    threadManager->setContextForCaller(&r->context);
    r->context.setAid(AccessIdentifierTable::kNone);
    r->context.outsideTranslatedCode = 0;
    r->context.cachedPartition = kSomePartition;
    r->registered = true;
    while (!r->quit) {
        if (__atomic_load_n(&r->context.cachedPartition, __ATOMIC_ACQUIRE) != nullptr)
            continue;
        do
            __atomic_store_n(&r->context.cachedPartition, kSomePartition, __ATOMIC_RELEASE);
        while (holdWhileThreadsStopped(&r->context));
    }
    return nullptr;
}

// What the switch's hooks saw.
std::vector<uint32_t> windowsMovedTo;
bool othersStoppedAtEveryMove = true;

void recordMove(uint32_t window)
{
    windowsMovedTo.push_back(window);
    bool allStopped = threadManager->forEachThread(
                          [](ThreadContext* t, void*) {
                              return t->tid == currentTid() || threadIsStopped(t);
                          },
                          nullptr) == 1;
    othersStoppedAtEveryMove = othersStoppedAtEveryMove && allStopped &&
                               threadsBeingInterrupted != 0;
}

int cpuOfCaller(ThreadContext*)
{
    const int cpu = sched_getcpu();
    return cpu >= 0 ? cpu : 0;
}

int fixedCpu = -1;
int fixedCpuOfDaemon(ThreadContext*)
{
    return fixedCpu;
}

class ModeSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = onProd;
        sigaction(INTERP_ONLY_SIGNAL, &action, &savedAction_);
        savedHooks_ = memoryConsistencyHooks;
        memoryConsistencyHooks = MemoryConsistencyHooks{};
        memoryConsistencyHooks.moveAllRegionsToWindow = recordMove;
        memoryConsistencyHooks.getCpuAndWatch = cpuOfCaller;
        savedDynamic_ = DYNAMIC_MEMORY_CONSISTENCY;
        original_ = maskOf(currentTid());
        windowsMovedTo.clear();
        othersStoppedAtEveryMove = true;
        prods = 0;
        accessIdentifierTable.clear();
        self_ = threadManager->getCurrentContext(true);
        self_->setAid(AccessIdentifierTable::kNone);
        for (Runner& r : runners_) {
            pthread_create(&r.thread, nullptr, run, &r);
            while (!r.registered)
                sched_yield();
        }
    }
    void TearDown() override
    {
        for (Runner& r : runners_) {
            r.quit = true;
            pthread_join(r.thread, nullptr);
            threadManager->removeThread(r.context.tid);
        }
        syscall(SYS_sched_setaffinity, 0, sizeof original_.bytes, original_.bytes);
        memoryConsistencyHooks = savedHooks_;
        DYNAMIC_MEMORY_CONSISTENCY = savedDynamic_;
        accessIdentifierTable.clear();
        sigaction(INTERP_ONLY_SIGNAL, &savedAction_, nullptr);
    }

    ProcessObjects objects_;
    Runner runners_[2];
    ThreadContext* self_ = nullptr;
    struct sigaction savedAction_;
    MemoryConsistencyHooks savedHooks_;
    bool savedDynamic_ = true;
    Mask original_;
};

TEST_F(ModeSwitchTest, ToSharedPagesAndThenToFourWithEveryOtherThreadHeldOutside)
{
    memoryConsistencyMode = 0;
    ASSERT_EQ(switchMemoryConsistencyMode(self_, 3), 1);
    EXPECT_EQ(memoryConsistencyMode, 3u);
    EXPECT_EQ(directSubjectAccess, 0);
    EXPECT_EQ(windowsMovedTo, (std::vector<uint32_t>{1}));
    EXPECT_TRUE(othersStoppedAtEveryMove);
    EXPECT_GE(prods.load(), 2);
    // The stop is over: nobody is held any more.
    EXPECT_EQ(threadsBeingInterrupted, 0);
    const uint8_t aids[] = {self_->aid, runners_[0].context.aid, runners_[1].context.aid};
    for (uint8_t aid : aids) {
        EXPECT_GE(aid, AccessIdentifierTable::kFirst);
        EXPECT_LE(aid, AccessIdentifierTable::kLast);
    }
    EXPECT_NE(aids[0], aids[1]);
    EXPECT_NE(aids[0], aids[2]);
    EXPECT_NE(aids[1], aids[2]);

    windowsMovedTo.clear();
    ASSERT_EQ(switchMemoryConsistencyMode(self_, 4), 1);
    EXPECT_EQ(memoryConsistencyMode, 4u);
    EXPECT_EQ(directSubjectAccess, 1);
    EXPECT_EQ(windowsMovedTo, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(othersStoppedAtEveryMove);
    EXPECT_EQ(self_->aid, AccessIdentifierTable::kNone);
    EXPECT_EQ(runners_[0].context.aid, AccessIdentifierTable::kNone);
    EXPECT_EQ(runners_[1].context.aid, AccessIdentifierTable::kNone);
    EXPECT_EQ(threadsBeingInterrupted, 0);
}

TEST_F(ModeSwitchTest, TheBindingModesPutEveryThreadOnOneCpuAndLeavingRestoresTheMask)
{
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        memoryConsistencyMode = 0;
        ASSERT_EQ(switchMemoryConsistencyMode(self_, mode), 1);
        const Mask bound = maskOf(currentTid());
        EXPECT_EQ(cpusIn(bound), 1);
        for (Runner& r : runners_)
            EXPECT_EQ(memcmp(maskOf(r.context.tid).bytes, bound.bytes, sizeof bound.bytes), 0);

        ASSERT_EQ(switchMemoryConsistencyMode(self_, 3), 1);
        EXPECT_EQ(memcmp(maskOf(currentTid()).bytes, original_.bytes, sizeof original_.bytes), 0);
        for (Runner& r : runners_)
            EXPECT_EQ(memcmp(maskOf(r.context.tid).bytes, original_.bytes, sizeof original_.bytes),
                      0);
        accessIdentifierTable.clear();
    }
}

// No processor from the daemon, or one outside the process's mask, is none: a start in a
// binding mode then puts every thread on one processor of its own mask.
TEST_F(ModeSwitchTest, AStartInABindingModeWithoutAUsableDaemonCpuBindsToOneOfItsOwn)
{
    memoryConsistencyHooks.getCpuAndWatch = fixedCpuOfDaemon;
    for (int cpu : {-1, 127}) {
        SCOPED_TRACE(cpu);
        fixedCpu = cpu;
        memoryConsistencyMode = 0;
        initialiseMemoryConsistency(self_, 2);
        const Mask bound = maskOf(currentTid());
        EXPECT_EQ(cpusIn(bound), 1);
        for (size_t byte = 0; byte < sizeof bound.bytes; byte++)
            EXPECT_EQ(bound.bytes[byte] & ~original_.bytes[byte], 0) << "byte " << byte;
        ASSERT_EQ(switchMemoryConsistencyMode(self_, 3), 1);
        EXPECT_EQ(memcmp(maskOf(currentTid()).bytes, original_.bytes, sizeof original_.bytes), 0);
        accessIdentifierTable.clear();
    }
}

// What a forked child found wrong after leaving its parent's binding mode, one bit each.
enum ChildFault {
    kChildModeNotZero = 1,
    kChildStillConsistencyActive = 2,
    kChildNotOnSavedMask = 4,
    kChildKeptOtherThreads = 8,
    kChildTokenNotReset = 16,
};

// The child's side of fork as the translator runs it: the locks taken for the fork let go, the
// parent's other threads forgotten, then the binding mode left.
// The runners' contexts belong to the fixture, not to the thread manager, which deletes the
// contexts it holds for the threads a child does not have: the child lets go of them first.
[[noreturn]] void checkForkedChild(ThreadContext* self, const Mask& saved, Runner* runners,
                                   size_t runnerCount)
{
    unlockTranslatorAfterFork(self, true);
    for (size_t i = 0; i < runnerCount; ++i)
        threadManager->removeThread(runners[i].context.tid);
    threadManager->resetAfterFork(self);
    leaveAffinityModeInChild();
    int faults = 0;
    if (memoryConsistencyMode != 0)
        faults |= kChildModeNotZero;
    if (memoryConsistencyActive != 0)
        faults |= kChildStillConsistencyActive;
    if (memcmp(maskOf(currentTid()).bytes, saved.bytes, sizeof saved.bytes) != 0)
        faults |= kChildNotOnSavedMask;
    if (threadManager->getThreadCount() != 1)
        faults |= kChildKeptOtherThreads;
    if (exclusiveExecutionToken.owner() != 0 || *exclusiveExecutionToken.tokenLockWord() != 0 ||
        exclusiveExecutionToken.waiters() != 0 || exclusiveExecutionToken.isOwner(self))
        faults |= kChildTokenNotReset;
    _exit(faults);
}

TEST_F(ModeSwitchTest, AForkedChildOfABindingModeRunsInModeZeroOnTheSavedMask)
{
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        memoryConsistencyMode = 0;
        ASSERT_EQ(switchMemoryConsistencyMode(self_, mode), 1);
        const Mask bound = maskOf(currentTid());
        ASSERT_EQ(cpusIn(bound), 1);
        ASSERT_GT(cpusIn(original_), 1) << "the machine must offer more than one CPU";
        // In mode 1 the forking thread owns the token, so the child inherits a taken token word.
        if (mode == 1) {
            acquireExclusiveExecution(self_);
            ASSERT_TRUE(exclusiveExecutionToken.isOwner(self_));
        }

        lockTranslatorForFork(self_, true);
        const pid_t child = fork();
        if (child == 0)
            checkForkedChild(self_, original_, runners_, sizeof runners_ / sizeof runners_[0]);
        unlockTranslatorAfterFork(self_, true);
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "child faults (bits of ChildFault)";

        // The parent keeps its mode, and its threads their one CPU: the child put back only
        // its own thread.
        EXPECT_EQ(memoryConsistencyMode, uint32_t(mode));
        EXPECT_EQ(memcmp(maskOf(currentTid()).bytes, bound.bytes, sizeof bound.bytes), 0);
        for (Runner& r : runners_)
            EXPECT_EQ(memcmp(maskOf(r.context.tid).bytes, bound.bytes, sizeof bound.bytes), 0);

        releaseExclusiveExecution(self_, false);
        ASSERT_EQ(switchMemoryConsistencyMode(self_, 3), 1);
        accessIdentifierTable.clear();
    }
}

} // namespace
