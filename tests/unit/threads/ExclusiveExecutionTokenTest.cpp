// The exclusive-execution token with real threads: waiting, prodding the owner, fairness and
// forced release.
#include "subjectMachineStateManager/common/ExclusiveExecutionToken.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "utility/CondVar.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <vector>

namespace {

std::atomic<int> prods{0};
std::atomic<uint32_t> proddedTid{0};
long recordProd(uint32_t tid) {
    ++prods;
    proddedTid = tid;
    return 0;
}

bool noSample() { return false; }

struct Waiter {
    ExclusiveExecutionToken* token;
    ThreadContext context{false};
    std::atomic<bool> done{false};
    std::atomic<bool> owned{false};
    bool releaseAfter = true;
    pthread_t thread;
};

void* waitForToken(void* raw) {
    Waiter* w = static_cast<Waiter*>(raw);
    w->context.tid = uint32_t(Utility::getThreadId());
    w->token->acquire(&w->context);
    w->owned = w->token->isOwner(&w->context);
    if (w->releaseAfter) {
        w->token->release(&w->context, false);
    }
    w->done = true;
    return nullptr;
}

void startWaiter(Waiter* w) { pthread_create(&w->thread, nullptr, waitForToken, w); }

void untilWaiting(ExclusiveExecutionToken& token, uint32_t count) {
    while (token.waiters() < count) {
        sched_yield();
    }
}

long long millisecondsSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

class ExclusiveExecutionTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedMode = memoryConsistencyMode;
        memoryConsistencyMode = 1;
        token.sampleThreads = &noSample;
        token.prodOwner = &recordProd;
        prods = 0;
        proddedTid = 0;
        owner.tid = uint32_t(Utility::getThreadId());
    }
    void TearDown() override { memoryConsistencyMode = savedMode; }

    uint32_t savedMode = 0;
    ExclusiveExecutionToken token;
    ThreadContext owner{false};
};

TEST_F(ExclusiveExecutionTokenTest, AFreeTokenIsTakenAtOnceAndOnlyItsOwnerReleasesIt) {
    token.acquire(&owner);
    EXPECT_TRUE(token.isOwner(&owner));
    EXPECT_EQ(*token.tokenLockWord(), owner.tid);
    ThreadContext other(false);
    other.tid = owner.tid + 1;
    token.release(&other, true);
    EXPECT_EQ(token.owner(), owner.tid);
    token.release(&owner, false);
    EXPECT_EQ(token.owner(), 0u);
    EXPECT_EQ(*token.tokenLockWord(), 0u);
}

// A waiter counts as stopped from its first sleep, whatever signal it has pending: a thread
// that stops every other one may hold a lock the owner waits for (a fork holds the token and
// then waits for the region lock), and would wait for ever for a waiter that named a partition.
TEST_F(ExclusiveExecutionTokenTest, AWaiterCountsAsStoppedWhileItWaits) {
    token.acquire(&owner);
    Waiter w;
    w.token = &token;
    w.context.cachedPartition = reinterpret_cast<Partition*>(0x1000);
    w.context.outsideTranslatedCode = 0;
    startWaiter(&w);
    untilWaiting(token, 1);
    EXPECT_TRUE(threadIsStopped(&w.context));
    EXPECT_EQ(w.context.partitionRestart, 1);
    token.release(&owner, false);
    pthread_join(w.thread, nullptr);
    EXPECT_TRUE(w.owned);
}

TEST_F(ExclusiveExecutionTokenTest, AWaiterProdsTheOwnerAfterItsSecondTimeOutAndThenOwnsTheToken) {
    token.acquire(&owner);
    Waiter w;
    w.token = &token;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    startWaiter(&w);
    // The owner, once prodded, leaves generated code and lets the token go.
    while (prods.load() == 0) {
        sched_yield();
    }
    token.release(&owner, false);
    pthread_join(w.thread, nullptr);
    EXPECT_TRUE(w.owned);
    EXPECT_EQ(prods.load(), 1);
    EXPECT_EQ(proddedTid.load(), owner.tid);
    // Two 20 ms slices passed before the prod.
    EXPECT_GE(millisecondsSince(start), 2 * ExclusiveExecutionToken::kWaitSliceNanoseconds / 1000000);
    EXPECT_EQ(token.owner(), 0u);
}

TEST_F(ExclusiveExecutionTokenTest, AnOwnerThatKeepsTheTokenAfterItsProdIsProddedAgain) {
    // The first prod was put off (the owner could not be stepped where it landed) and the owner
    // goes on in a loop that never calls the translator.
    token.acquire(&owner);
    Waiter w;
    w.token = &token;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    startWaiter(&w);
    while (prods.load() < 2) {
        sched_yield();
    }
    EXPECT_EQ(proddedTid.load(), owner.tid);
    // Not before the waiter has waited its time-outs again.
    EXPECT_GE(millisecondsSince(start),
              (2 + ExclusiveExecutionToken::kTimeoutsBeforeProddingAgain) *
                  ExclusiveExecutionToken::kWaitSliceNanoseconds / 1000000);
    token.release(&owner, false);
    pthread_join(w.thread, nullptr);
    EXPECT_TRUE(w.owned);
}

TEST_F(ExclusiveExecutionTokenTest, AReleaseInModeOneHandsTheTokenToAWaiter) {
    token.acquire(&owner);
    Waiter w;
    w.token = &token;
    startWaiter(&w);
    untilWaiting(token, 1);
    token.release(&owner, false);
    pthread_join(w.thread, nullptr);
    EXPECT_TRUE(w.owned);
}

TEST_F(ExclusiveExecutionTokenTest, AWaiterFreedByLeavingModeOneNeverOwnsATokenAnotherHolds) {
    token.acquire(&owner);
    Waiter w;
    w.token = &token;
    w.releaseAfter = false;
    startWaiter(&w);
    untilWaiting(token, 1);
    // A switch from 1 to 3 asks for fairness and the mode word moves on.
    token.requestFairness();
    memoryConsistencyMode = 3;
    pthread_join(w.thread, nullptr);
    EXPECT_FALSE(w.owned);
    EXPECT_EQ(token.owner(), owner.tid);
    EXPECT_EQ(*token.tokenLockWord(), owner.tid);
    // The waiter's release leaves the holder's token alone.
    token.release(&w.context, false);
    EXPECT_EQ(*token.tokenLockWord(), owner.tid);
    token.release(&owner, false);
    EXPECT_EQ(*token.tokenLockWord(), 0u);
}

// The translator's interruptible sleep: a thread with a signal pending does not sleep at all.
std::atomic<long> interruptedSleeps{0};
int sleepUnlessSignalPending(ThreadContext* t, uint32_t*, uint32_t, const struct timespec*) {
    if (t->signalPending != 0) {
        ++interruptedSleeps;
        return EINTR;
    }
    sched_yield();
    return ETIMEDOUT;
}

TEST_F(ExclusiveExecutionTokenTest, AWaiterWithASignalPendingStillTimesOutAndProdsTheOwner) {
    // A prod deferred while the waiter was in the translator stays pending until it holds the
    // token: its sleeps must still last their slices, or it spins and never prods the owner.
    const InterruptibleFutexWait saved = interruptibleFutexWait();
    setInterruptibleFutexWait(&sleepUnlessSignalPending);
    interruptedSleeps = 0;
    token.acquire(&owner);
    Waiter w;
    w.token = &token;
    w.context.signalPending = 1;
    startWaiter(&w);
    constexpr long kSpinBound = 100000;
    while (prods.load() == 0 && interruptedSleeps.load() < kSpinBound) {
        sched_yield();
    }
    EXPECT_EQ(prods.load(), 1);
    EXPECT_EQ(proddedTid.load(), owner.tid);
    token.release(&owner, false);
    pthread_join(w.thread, nullptr);
    EXPECT_TRUE(w.owned);
    EXPECT_EQ(interruptedSleeps.load(), 0);
    setInterruptibleFutexWait(saved);
}

TEST_F(ExclusiveExecutionTokenTest, AForcedReleaseWakesEveryWaiter) {
    token.acquire(&owner);
    std::vector<Waiter> waiters(3);
    for (Waiter& w : waiters) {
        w.token = &token;
        startWaiter(&w);
    }
    untilWaiting(token, 3);
    token.release(&owner, true);
    // Each waiter in turn owns the token and hands it on.
    for (Waiter& w : waiters) {
        pthread_join(w.thread, nullptr);
        EXPECT_TRUE(w.owned);
    }
    EXPECT_EQ(token.owner(), 0u);
}

// A thread about to fork takes the token's words; what it found is kept for the test.
struct Forker {
    ExclusiveExecutionToken* token;
    ThreadContext context{false};
    std::atomic<bool> locked{false};
    std::atomic<bool> heldTokenWord{false};
    pthread_t thread;
};

void* lockAndUnlockForFork(void* raw) {
    Forker* f = static_cast<Forker*>(raw);
    f->context.tid = uint32_t(Utility::getThreadId());
    f->token->lockForFork(&f->context);
    f->heldTokenWord = *f->token->tokenLockWord() == f->context.tid;
    f->locked = true;
    f->token->unlockAfterFork(&f->context);
    return nullptr;
}

TEST_F(ExclusiveExecutionTokenTest, AForkInModeOneProdsAnOwnerThatKeepsTheToken) {
    // The owner loops in generated code and lets the token go only once prodded: a fork that
    // only yielded until the token word came free would wait for ever.
    token.acquire(&owner);
    Forker f;
    f.token = &token;
    pthread_create(&f.thread, nullptr, lockAndUnlockForFork, &f);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    constexpr long long kBoundMilliseconds = 20000;
    while (prods.load() == 0 && millisecondsSince(start) < kBoundMilliseconds) {
        sched_yield();
    }
    EXPECT_GE(prods.load(), 1);
    EXPECT_EQ(proddedTid.load(), owner.tid);
    EXPECT_FALSE(f.locked);
    token.release(&owner, false);
    pthread_join(f.thread, nullptr);
    EXPECT_TRUE(f.heldTokenWord);
    // After the fork nobody owns the token and its word is free.
    EXPECT_EQ(token.owner(), 0u);
    EXPECT_EQ(*token.tokenLockWord(), 0u);
}

// The interruptible sleep as the host-call wrapper runs it: the waiting mark stands during the
// call and is lowered when it returns.
int sleepLikeAHostCall(ThreadContext* t, uint32_t* word, uint32_t expected,
                       const struct timespec* timeout) {
    t->outsideTranslatedCode = 1;
    const int result = futexWait(word, expected, timeout);
    t->outsideTranslatedCode = 0;
    return result;
}

std::atomic<ThreadContext*> sampledWaiter{nullptr};
std::atomic<int> samplesWithWaiterRunning{0};
std::atomic<int> samples{0};
// The first two samples come before the waiter gives up on its prod (from then on it counts
// as running).
bool sampleWaiterMark() {
    ThreadContext* waiter = sampledWaiter.load();
    if (++samples <= 2 && waiter != nullptr && waiter->outsideTranslatedCode == 0)
        ++samplesWithWaiterRunning;
    return false;
}

TEST_F(ExclusiveExecutionTokenTest, AWaiterCountsAsBlockedInItsSamplesAndNotAfterItOwnsTheToken) {
    // Two threads taking turns: the one waiting must not count as running, or the samples find
    // no blocked thread and the fairness rule ends mode 1 for two threads.
    const InterruptibleFutexWait savedSleep = interruptibleFutexWait();
    setInterruptibleFutexWait(&sleepLikeAHostCall);
    token.sampleThreads = &sampleWaiterMark;
    samples = 0;
    samplesWithWaiterRunning = 0;
    token.acquire(&owner);
    Waiter w;
    w.token = &token;
    w.releaseAfter = false;
    sampledWaiter = &w.context;
    startWaiter(&w);
    while (samples.load() < 2) {
        sched_yield();
    }
    token.release(&owner, false);
    pthread_join(w.thread, nullptr);
    sampledWaiter = nullptr;
    setInterruptibleFutexWait(savedSleep);
    EXPECT_TRUE(w.owned);
    EXPECT_EQ(samplesWithWaiterRunning.load(), 0);
    // Once it owns the token it runs again.
    EXPECT_EQ(w.context.outsideTranslatedCode, 0);
    token.release(&w.context, false);
}

}  // namespace
