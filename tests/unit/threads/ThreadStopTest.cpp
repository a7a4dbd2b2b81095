// Stopping every other thread outside generated code with real threads: prods that are put off
// are sent again until one is taken, threads on their way back into subject code are held until
// the stop ends, and threads in host calls stay counted as out while they are held.
#include "ThreadsTestSupport.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

Partition* const kSomePartition = reinterpret_cast<Partition*>(uintptr_t(0x10000));

// Long enough for a loaded machine; a stop that needs it has hung.
constexpr int kBoundSeconds = 60;

std::atomic<int> prodsSeen{0};
std::atomic<int> prodsPutOff{0};
std::atomic<bool> leaveRequested{false};

// A prod that lands where the thread cannot be stepped is put off: the thread goes on in its
// loop. Only the prods after the first `prodsPutOff` take it out.
void onProd(int)
{
    if (++prodsSeen > prodsPutOff)
        leaveRequested = true;
}

// A thread spinning in a loop that never calls the translator, as a hot linked block does.
struct HotLoop {
    ThreadContext context{false};
    std::atomic<bool> registered{false};
    std::atomic<bool> quit{false};
    std::atomic<bool> held{false};
    std::atomic<bool> heldDuringStop{false};
    std::atomic<int> restarts{0};
    pthread_t thread;
};

void* spin(void* raw)
{
    HotLoop* loop = static_cast<HotLoop*>(raw);
    threadManager->setContextForCaller(&loop->context);
    loop->context.outsideTranslatedCode = 0;
    loop->context.cachedPartition = kSomePartition;
    loop->registered = true;
    while (!loop->quit) {
        if (!leaveRequested)
            continue;
        // The prod was taken: the thread drops its partition, restarts and meets the gate.
        leaveRequested = false;
        loop->context.cachedPartition = nullptr;
        loop->held = true;
        loop->heldDuringStop = threadsBeingInterrupted != 0;
        holdWhileThreadsStopped(&loop->context);
        loop->held = false;
        ++loop->restarts;
        loop->context.cachedPartition = kSomePartition;
    }
    threadManager->removeThread(uint32_t(Utility::getThreadId()));
    return nullptr;
}

struct Stopper {
    ThreadContext* self;
    std::atomic<bool> stopped{false};
};

void* stopOthers(void* raw)
{
    Stopper* s = static_cast<Stopper*>(raw);
    s->self->tid = uint32_t(Utility::getThreadId());
    threadManager->setContextForCaller(s->self);
    stopAllOtherThreads(s->self);
    s->stopped = true;
    return nullptr;
}

template <typename Condition>
bool waitFor(Condition holds)
{
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!holds()) {
        sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > kBoundSeconds)
            return false;
    }
    return true;
}

bool waitUntil(const std::atomic<bool>& flag)
{
    return waitFor([&flag] { return flag.load(); });
}

class ThreadStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = onProd;
        sigaction(INTERP_ONLY_SIGNAL, &action, &savedAction_);
        prodsSeen = 0;
        prodsPutOff = 0;
        leaveRequested = false;
        threadsBeingInterrupted = 0;
    }
    void TearDown() override
    {
        releaseStoppedThreads();
        sigaction(INTERP_ONLY_SIGNAL, &savedAction_, nullptr);
    }

    void startLoop(HotLoop* loop)
    {
        pthread_create(&loop->thread, nullptr, spin, loop);
        ASSERT_TRUE(waitUntil(loop->registered));
    }
    void endLoop(HotLoop* loop)
    {
        loop->quit = true;
        pthread_join(loop->thread, nullptr);
    }

    ProcessObjects objects_;
    struct sigaction savedAction_;
};

TEST_F(ThreadStopTest, OnlyADroppedPartitionOrAHostCallCountsAsStopped)
{
    struct {
        Partition* partition;
        uint8_t outside;
        bool stopped;
    } cases[] = {
        {nullptr, 0, true},
        {kSomePartition, 0, false},
        // Generated code holds the group mark while it crosses a partition border.
        {ThreadManager::kAnyPartition, 0, false},
        {kSomePartition, 1, true},
    };
    for (const auto& c : cases) {
        ThreadContext t(false);
        t.cachedPartition = c.partition;
        t.outsideTranslatedCode = c.outside;
        EXPECT_EQ(threadIsStopped(&t), c.stopped);
    }
}

TEST_F(ThreadStopTest, OnlyAStopOfEveryThreadRaisesTheFlag)
{
    ThreadContext self(false);
    threadManager->setContextForCaller(&self);
    threadManager->interruptThreads(INTERP_ONLY_SIGNAL, kSomePartition);
    EXPECT_EQ(threadsBeingInterrupted, 0);
    threadManager->interruptThreads(INTERP_ONLY_SIGNAL, nullptr);
    EXPECT_EQ(threadsBeingInterrupted, 1);
    releaseStoppedThreads();
    EXPECT_EQ(threadsBeingInterrupted, 0);
    threadManager->removeThread(currentTid());
}

TEST_F(ThreadStopTest, AStopLowersTheCodeChangedFlagItRaisedOnlyWhenItEnds)
{
    // Left standing, the flag sends every block entry to the interpreter for ever.
    codeChangedFlag = 0;
    ThreadContext self(false);
    threadManager->setContextForCaller(&self);
    stopAllOtherThreads(&self);
    EXPECT_EQ(codeChangedFlag, 1);
    releaseStoppedThreads();
    EXPECT_EQ(codeChangedFlag, 0);
    // A flush's interrupt keeps its flag until its partition is gone: a switch that stopped
    // nobody does not lower it.
    threadManager->interruptThreads(INTERP_ONLY_SIGNAL, kSomePartition);
    releaseStoppedThreads();
    EXPECT_EQ(codeChangedFlag, 1);
    codeChangedFlag = 0;
    threadManager->removeThread(currentTid());
}

TEST_F(ThreadStopTest, APutOffProdIsSentAgainUntilAHotLoopLeavesAndStaysOut)
{
    prodsPutOff = 3;
    HotLoop loop;
    startLoop(&loop);
    ThreadContext self(false);
    Stopper stopper{&self};
    pthread_t thread;
    pthread_create(&thread, nullptr, stopOthers, &stopper);
    ASSERT_TRUE(waitUntil(stopper.stopped)) << "the stop did not end; prods seen " << prodsSeen;
    pthread_join(thread, nullptr);
    EXPECT_GT(prodsSeen, 3);
    EXPECT_TRUE(threadIsStopped(&loop.context));
    EXPECT_TRUE(loop.heldDuringStop);
    // Held at the gate while the stop lasts.
    for (int i = 0; i < 100; ++i)
        sched_yield();
    EXPECT_TRUE(loop.held);
    EXPECT_EQ(loop.restarts, 0);

    // The stop over, the thread goes on.
    releaseStoppedThreads();
    while (loop.restarts == 0)
        sched_yield();
    endLoop(&loop);
    threadManager->removeThread(self.tid);
}

struct HostCall {
    ThreadContext context{false};
    std::atomic<bool> inCall{false};
    std::atomic<bool> returning{false};
    std::atomic<bool> passed{false};
};

void* leaveCall(void* raw)
{
    HostCall* call = static_cast<HostCall*>(raw);
    threadManager->setContextForCaller(&call->context);
    call->context.cachedPartition = kSomePartition;
    call->context.outsideTranslatedCode = 1;
    call->inCall = true;
    while (!call->returning)
        sched_yield();
    holdAfterHostCall(&call->context);
    call->passed = true;
    threadManager->removeThread(uint32_t(Utility::getThreadId()));
    return nullptr;
}

TEST_F(ThreadStopTest, AThreadLeavingAHostCallDuringAStopStaysOutUntilItEnds)
{
    HostCall call;
    pthread_t thread;
    pthread_create(&thread, nullptr, leaveCall, &call);
    ASSERT_TRUE(waitUntil(call.inCall));
    ThreadContext self(false);
    Stopper stopper{&self};
    pthread_t stopping;
    pthread_create(&stopping, nullptr, stopOthers, &stopper);
    // The thread in its call counts as out: the stop ends without it.
    ASSERT_TRUE(waitUntil(stopper.stopped));
    pthread_join(stopping, nullptr);

    call.returning = true;
    // On a loaded machine the thread may take a while to reach its hold (it gives its partition
    // up there): wait for that before looking.
    EXPECT_TRUE(waitFor([&call] {
        return __atomic_load_n(&call.context.cachedPartition, __ATOMIC_ACQUIRE) == nullptr;
    }));
    for (int i = 0; i < 200; ++i)
        sched_yield();
    EXPECT_FALSE(call.passed);
    EXPECT_TRUE(threadIsStopped(&call.context));

    releaseStoppedThreads();
    pthread_join(thread, nullptr);
    EXPECT_TRUE(call.passed);
    EXPECT_EQ(call.context.outsideTranslatedCode, 0);
    threadManager->removeThread(self.tid);
}

TEST_F(ThreadStopTest, AThreadHeldAfterAHostCallGivesUpItsPartitionSoTheStopperCanDestroyIt)
{
    // The stopper throws partitions away while the others are held, waiting for every thread
    // that still names one; a thread held at the host-call gate takes its prods only as deferred,
    // so it must give its partition up itself.
    HostCall call;
    pthread_t thread;
    pthread_create(&thread, nullptr, leaveCall, &call);
    ASSERT_TRUE(waitUntil(call.inCall));
    ThreadContext self(false);
    Stopper stopper{&self};
    pthread_t stopping;
    pthread_create(&stopping, nullptr, stopOthers, &stopper);
    ASSERT_TRUE(waitUntil(stopper.stopped));
    pthread_join(stopping, nullptr);

    call.returning = true;
    bool partitionFree = false;
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        partitionFree = threadManager->countThreadsInRegion(kSomePartition) == 0;
        sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (!partitionFree && now.tv_sec - start.tv_sec <= kBoundSeconds);
    EXPECT_TRUE(partitionFree) << "a thread held after its host call still names its partition";
    EXPECT_FALSE(call.passed);

    releaseStoppedThreads();
    pthread_join(thread, nullptr);
    EXPECT_TRUE(call.passed);
    // Its generated code may be gone: it restarts from the run loop.
    EXPECT_EQ(call.context.partitionRestart, 1);
    threadManager->removeThread(self.tid);
}

struct CreationWaiter {
    ThreadContext context{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> locked{false};
};

// A creator waiting for its new thread: every signal blocked, its partition still named.
void* waitForCreationLock(void* raw)
{
    CreationWaiter* w = static_cast<CreationWaiter*>(raw);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    w->context.tid = uint32_t(Utility::getThreadId());
    threadManager->setContextForCaller(&w->context);
    w->context.cachedPartition = kSomePartition;
    w->context.outsideTranslatedCode = 0;
    w->waiting = true;
    threadManager->lockThreadCreation(&w->context);
    w->locked = true;
    threadManager->unlockThreadCreation(&w->context);
    threadManager->removeThread(w->context.tid);
    return nullptr;
}

TEST_F(ThreadStopTest, AThreadWaitingForTheCreationLockCountsAsStopped)
{
    // The new thread holds the creation lock until it has registered, and on its way it takes
    // the region lock a mode switch holds while it stops every other thread: the creator
    // waiting for it must not keep that stop waiting.
    ThreadContext child(false);
    child.tid = 0xdeadbeef;
    threadManager->lockThreadCreation(&child);
    CreationWaiter waiter;
    pthread_t thread;
    pthread_create(&thread, nullptr, waitForCreationLock, &waiter);
    ASSERT_TRUE(waitUntil(waiter.waiting));
    ThreadContext self(false);
    Stopper stopper{&self};
    pthread_t stopping;
    pthread_create(&stopping, nullptr, stopOthers, &stopper);
    const bool stopEnded = waitUntil(stopper.stopped);
    EXPECT_TRUE(stopEnded) << "a thread waiting for the creation lock kept the stop waiting";
    if (!stopEnded)
        waiter.context.cachedPartition = nullptr;
    pthread_join(stopping, nullptr);
    EXPECT_FALSE(waiter.locked);
    EXPECT_EQ(waiter.context.partitionRestart, 1);

    releaseStoppedThreads();
    threadManager->unlockThreadCreation(&child);
    pthread_join(thread, nullptr);
    EXPECT_TRUE(waiter.locked);
    threadManager->removeThread(self.tid);
}

std::atomic<int> stopProds{0};

long countStopProd(uint32_t)
{
    ++stopProds;
    return 0;
}

int64_t monotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST_F(ThreadStopTest, AThreadThatNeverTakesItsProdsIsProddedLessAndLessOften)
{
    // Every prod to a thread with its signals blocked stays queued, against a limit the whole
    // user shares: a stop that waits long must not send one every few milliseconds.
    long (*savedProd)(uint32_t) = threadStopProd;
    threadStopProd = countStopProd;
    stopProds = 0;
    ThreadContext self(false);
    Stopper stopper{&self};
    // A thread that looks running to the stop (it names its partition, it is in no host call)
    // and never comes out: no host thread has its id, so no prod reaches anyone.
    ThreadContext stuck(false);
    stuck.tid = 0x7fffffff;
    stuck.cachedPartition = kSomePartition;
    stuck.outsideTranslatedCode = 0;
    threadManager->setContextForThread(stuck.tid, &stuck);
    pthread_t stopping;
    pthread_create(&stopping, nullptr, stopOthers, &stopper);
    const int64_t start = monotonicMilliseconds();
    while (monotonicMilliseconds() - start < 1500)
        sched_yield();
    const int sent = stopProds;
    stuck.cachedPartition = nullptr;
    ASSERT_TRUE(waitUntil(stopper.stopped));
    pthread_join(stopping, nullptr);
    releaseStoppedThreads();
    threadStopProd = savedProd;
    threadManager->removeThread(stuck.tid);
    threadManager->removeThread(self.tid);
    EXPECT_GT(sent, 3);
    EXPECT_LE(sent, 40) << "prods sent in 1.5 s to a thread that never took one";
}

// The stop, the count of threads in a partition and the interrupt's list, made by a thread that
// runs as a vfork child.
struct VforkChildStopper {
    ThreadContext* self;
    ThreadContext* parentsThread;
    std::atomic<bool> stopped{false};
    uint32_t inPartition = 0;
    uint32_t interrupted = 0;
};

void* stopAsVforkChild(void* raw)
{
    VforkChildStopper* s = static_cast<VforkChildStopper*>(raw);
    s->self->tid = uint32_t(Utility::getThreadId());
    threadManager->setContextForCaller(s->self);
    const uint64_t before = threadManager->vforkChildMark();
    threadManager->beginVforkChild(s->self);
    s->inPartition = threadManager->countThreadsInRegion(kSomePartition);
    uint32_t ids[4];
    s->interrupted = threadManager->interruptThreads(INTERP_ONLY_SIGNAL, kSomePartition, ids, 4);
    stopAllOtherThreads(s->self);
    s->stopped = true;
    threadManager->endVforkChild(before);
    return nullptr;
}

TEST_F(ThreadStopTest, AVforkChildDoesNotWaitForItsParentsThreads)
{
    // The parent's other threads stay listed in a vfork child (in the parent's memory, or in
    // a copy where the host's vfork is a fork), one of them in generated code at the vfork; no
    // prod reaches it and it never leaves that code here.
    ThreadContext self(false);
    ThreadContext parentsThread(false);
    parentsThread.tid = 0x7ffffffe;
    parentsThread.cachedPartition = kSomePartition;
    parentsThread.outsideTranslatedCode = 0;
    threadManager->setContextForThread(parentsThread.tid, &parentsThread);
    VforkChildStopper stopper{&self, &parentsThread};
    pthread_t stopping;
    pthread_create(&stopping, nullptr, stopAsVforkChild, &stopper);
    const bool stopped = waitUntil(stopper.stopped);
    parentsThread.cachedPartition = nullptr;
    pthread_join(stopping, nullptr);
    releaseStoppedThreads();
    // Seen from the parent's side the thread counts again.
    parentsThread.cachedPartition = kSomePartition;
    const uint32_t inPartitionForParent = threadManager->countThreadsInRegion(kSomePartition);
    parentsThread.cachedPartition = nullptr;
    threadManager->removeThread(parentsThread.tid);
    threadManager->removeThread(self.tid);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stopper.inPartition, 0u);
    EXPECT_EQ(stopper.interrupted, 0u);
    EXPECT_EQ(inPartitionForParent, 1u);
}

TEST_F(ThreadStopTest, WithoutAStopTheGatesLetAThreadThrough)
{
    ThreadContext t(false);
    t.cachedPartition = kSomePartition;
    t.outsideTranslatedCode = 1;
    EXPECT_FALSE(holdWhileThreadsStopped(&t));
    EXPECT_EQ(t.cachedPartition, kSomePartition);
    holdAfterHostCall(&t);
    EXPECT_EQ(t.outsideTranslatedCode, 0);
}

} // namespace
