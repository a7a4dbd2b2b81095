// Translator spin locks: owner word, held-lock count, deferred-signal replay, fork order.
#include "FoundationTestSupport.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "utility/ForkLockOrder.h"
#include "utility/SpinLock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>

namespace {

// Written by the replay hook and reset in SetUp, so each fixture test counts from zero.
int replayCalls;
ThreadContext* replayedFor;

// Stands for ThreadContext::handleSignals: drops the queue and counts the call.
void countingReplay(ThreadContext* t)
{
    ++replayCalls;
    replayedFor = t;
    // The head is unlinked before it is freed, and the loop leaves the queue null. Records
    // reaching this hook must come from newRecord, since free needs heap memory.
    while (QueuedHostSignal* record = t->queuedHostSignals) {
        t->queuedHostSignals = record->next;
        free(record);
    }
}

// The zeroed record has a null next pointer, so it can be queued as a complete list of one.
QueuedHostSignal* newRecord()
{
    return static_cast<QueuedHostSignal*>(calloc(1, sizeof(QueuedHostSignal)));
}

// Routes the replay of deferred signals to countingReplay, so tests can see when a lock operation
// triggers it. A test may install another hook, because TearDown puts the default back in any
// case.
class SpinLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        replayCalls = 0;
        replayedFor = nullptr;
        replayDeferredHostSignals = countingReplay;
    }
    void TearDown() override { replayDeferredHostSignals = replayThroughThreadContext; }
};

} // namespace

TEST_F(SpinLockTest, LockStoresTheOwnersThreadIdAndCountsIt)
{
    LockTestContext t;
    uint32_t word;
    SpinLock::init(&word);
    EXPECT_EQ(word, 0u);
    SpinLock::lock(&word, t.get());
    // A held lock contains its owner's thread id cut to 32 bits, and zero means free.
    EXPECT_EQ(word, (uint32_t)Utility::getThreadId());
    EXPECT_EQ(t->heldLockCount, 1);
    EXPECT_TRUE(SpinLock::isHeldBy(&word, t.get()));
    SpinLock::unlock(&word, t.get());
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(t->heldLockCount, 0);
}

TEST_F(SpinLockTest, TryLockRaisesTheCountOnlyWhenAcquired)
{
    LockTestContext t;
    uint32_t word = 0;
    EXPECT_EQ(SpinLock::tryLock(&word, t.get()), 1);
    EXPECT_EQ(t->heldLockCount, 1);
    // The second attempt comes from the owner itself and still fails, so the lock is not
    // recursive. The count must stay at 1, because one unlock has to bring it back to zero.
    EXPECT_EQ(SpinLock::tryLock(&word, t.get()), 0);
    EXPECT_EQ(t->heldLockCount, 1);
    // Any nonzero word counts as held, so a made-up owner is enough. The failed attempt must leave
    // that value in place.
    uint32_t busy = 12345;
    EXPECT_EQ(SpinLock::tryLock(&busy, t.get()), 0);
    EXPECT_EQ(busy, 12345u);
    EXPECT_EQ(t->heldLockCount, 1);
    SpinLock::unlock(&word, t.get());
}

TEST_F(SpinLockTest, LastReleaseReplaysOnlyANonEmptyQueueExactlyOnce)
{
    LockTestContext t;
    uint32_t outer = 0;
    uint32_t inner = 0;
    SpinLock::lock(&outer, t.get());
    SpinLock::lock(&inner, t.get());
    // Queued while the count is 2. The inner unlock lowers it to 1 and must not replay; the outer
    // one lowers it to 0 and must.
    t->queuedHostSignals = newRecord();
    SpinLock::unlock(&inner, t.get());
    EXPECT_EQ(replayCalls, 0) << "another lock is still held";
    SpinLock::unlock(&outer, t.get());
    EXPECT_EQ(replayCalls, 1);
    EXPECT_EQ(replayedFor, t.get());
    EXPECT_EQ(t->queuedHostSignals, nullptr);

    // The count drops to zero again, but the queue was emptied by the first replay, so the number
    // of calls stays at 1.
    SpinLock::lock(&outer, t.get());
    SpinLock::unlock(&outer, t.get());
    EXPECT_EQ(replayCalls, 1) << "an empty queue is not replayed";
}

// A failed attempt is not followed by an unlock, so it has to replay the queue itself when it
// leaves the count at zero.
TEST_F(SpinLockTest, FailedTryLockReplaysWhenNoOtherLockIsHeld)
{
    LockTestContext t;
    uint32_t busy = 99;
    t->queuedHostSignals = newRecord();
    EXPECT_EQ(SpinLock::tryLock(&busy, t.get()), 0);
    EXPECT_EQ(replayCalls, 1);
}

TEST_F(SpinLockTest, ManagerSpinLockBehavesLikeSpinLock)
{
    LockTestContext t;
    uint32_t word;
    ManagerSpinLock::init(&word);
    ManagerSpinLock::lock(&word, t.get());
    EXPECT_EQ(word, (uint32_t)Utility::getThreadId());
    EXPECT_EQ(t->heldLockCount, 1);
    t->queuedHostSignals = newRecord();
    ManagerSpinLock::unlock(&word, t.get());
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(replayCalls, 1);
}

namespace {

struct Holder {
    uint32_t* word;
    // Handshake between the threads: 0 at the start, 1 once the holder has the lock, 2 when the
    // holder may end.
    std::atomic<int> stage{0};
};

// Takes the lock and returns without releasing it; some other thread has to store zero in the
// word. The stage becomes 1 only after the lock is taken, so whoever sees 1 also finds the word
// occupied.
void* holdUntilTold(void* argument)
{
    Holder* holder = static_cast<Holder*>(argument);
    LockTestContext t;
    SpinLock::lock(holder->word, t.get());
    holder->stage = 1;
    while (holder->stage != 2)
        sched_yield();
    return nullptr;
}

void* releaseAfterAWhile(void* argument)
{
    // The yields give the main thread time to start waiting for the lock before it is released.
    for (int i = 0; i < 100; ++i)
        sched_yield();
    Holder* holder = static_cast<Holder*>(argument);
    LockTestContext other;
    // This context never took the lock, so its count is raised by hand; the unlock then lowers it
    // to 0 instead of below.
    other->heldLockCount = 1;
    SpinLock::unlock(holder->word, other.get());
    // Stored after the unlock, so the holder thread stays alive until its lock has been released.
    holder->stage = 2;
    return nullptr;
}

} // namespace

TEST_F(SpinLockTest, AnotherThreadMayReleaseALock)
{
    uint32_t word = 0;
    Holder holder;
    holder.word = &word;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, holdUntilTold, &holder), 0);
    while (holder.stage != 1)
        sched_yield();
    EXPECT_NE(word, 0u);
    // The word carries the holder's id, which shows that the unlock below releases a lock owned by
    // another thread.
    EXPECT_NE(word, (uint32_t)Utility::getThreadId());
    LockTestContext t;
    t->heldLockCount = 1;
    SpinLock::unlock(&word, t.get());
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(SpinLock::tryLock(&word, t.get()), 1);
    holder.stage = 2;
    pthread_join(thread, nullptr);
    SpinLock::unlock(&word, t.get());
}

namespace {

// A host signal for a thread that spins on a busy lock: the handler defers it while the
// thread holds a count, as the classic mechanism does; the replay takes it.
struct SpinningThread {
    uint32_t* word;
    LockTestContext context;
    // Holds the spinner's thread id, so one nonzero value tells the test both that the thread runs
    // and where to send the signal.
    std::atomic<int> started{0};
    std::atomic<int> acquired{0};
    // Set by the direct handler or by the replay, whichever takes the signal, if the lock has not
    // been obtained by then.
    std::atomic<int> handledBeforeAcquired{0};
    std::atomic<int> handledDirectly{0};
    std::atomic<int> replayed{0};
};

// A signal handler receives just the signal number, so it finds its thread's state here. The test
// sets this before it installs the handler or starts the thread.
SpinningThread* spinning;

void deferOrHandle(int)
{
    ThreadContext* t = spinning->context.get();
    // A positive count means the signal arrived during a lock attempt, so it is queued for the
    // replay. With a count of zero it came between attempts and is handled at once.
    if (t->heldLockCount > 0) {
        QueuedHostSignal* record = newRecord();
        record->next = t->queuedHostSignals;
        t->queuedHostSignals = record;
        return;
    }
    spinning->handledDirectly = 1;
    if (!spinning->acquired)
        spinning->handledBeforeAcquired = 1;
}

void replayForSpinner(ThreadContext* t)
{
    // Empties the queue first, then records the same facts as the direct path, so the test accepts
    // either outcome.
    countingReplay(t);
    spinning->replayed = 1;
    if (!spinning->acquired)
        spinning->handledBeforeAcquired = 1;
}

void* spinOnLock(void* argument)
{
    SpinningThread* s = static_cast<SpinningThread*>(argument);
    s->context->tid = (uint32_t)Utility::getThreadId();
    // Published after the context's tid is set; from this point the test may send the signal.
    s->started = (int)s->context->tid;
    SpinLock::lock(s->word, s->context.get());
    s->acquired = 1;
    SpinLock::unlock(s->word, s->context.get());
    return nullptr;
}

} // namespace

TEST_F(SpinLockTest, SignalForASpinningThreadIsHandledBetweenAttempts)
{
    uint32_t word = 0;
    LockTestContext owner;
    // The owner keeps the lock until the signal has been dealt with, so the spinner cannot acquire
    // it early.
    SpinLock::lock(&word, owner.get());

    SpinningThread s;
    s.word = &word;
    spinning = &s;
    replayDeferredHostSignals = replayForSpinner;
    struct sigaction action = {};
    action.sa_handler = deferOrHandle;
    struct sigaction old;
    sigaction(SIGUSR1, &action, &old);

    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, spinOnLock, &s), 0);
    while (s.started == 0)
        sched_yield();
    for (int i = 0; i < 50; ++i)
        sched_yield();
    EXPECT_EQ(Utility::signalThread(s.started, SIGUSR1), 0);
    // The bounded wait turns a signal that is never handled into a failed expectation instead of a
    // hang.
    for (int i = 0; i < 200000 && !(s.handledDirectly || s.replayed); ++i)
        sched_yield();
    EXPECT_TRUE(s.handledDirectly || s.replayed);
    EXPECT_EQ(s.acquired, 0) << "the lock is still held by its owner";

    // From here on the spinner can succeed. Its own unlock must leave the count at 0 and the queue
    // empty, whatever number of attempts it made.
    SpinLock::unlock(&word, owner.get());
    pthread_join(thread, nullptr);
    EXPECT_EQ(s.acquired, 1);
    EXPECT_EQ(s.handledBeforeAcquired, 1);
    EXPECT_EQ(s.context->heldLockCount, 0);
    EXPECT_EQ(s.context->queuedHostSignals, nullptr);
    sigaction(SIGUSR1, &old, nullptr);
}

namespace {

// The counters are plain variables, so they add up correctly only if their locks keep the threads
// apart.
struct Contended {
    uint32_t word = 0;
    uint32_t simple = 0;
    long counter = 0;
    long simpleCounter = 0;
};

void* incrementUnderLocks(void* argument)
{
    Contended* shared = static_cast<Contended*>(argument);
    LockTestContext t;
    for (int i = 0; i < 2000; ++i) {
        SpinLock::lock(&shared->word, t.get());
        // Reading, yielding and then writing widens the window for a lost update: if two threads
        // both read 5, both write 6 and one increment is missing.
        long value = shared->counter;
        sched_yield();
        shared->counter = value + 1;
        SpinLock::unlock(&shared->word, t.get());
        SimpleSpinLock::lock(&shared->simple);
        shared->simpleCounter++;
        SimpleSpinLock::unlock(&shared->simple);
    }
    return nullptr;
}

} // namespace

TEST_F(SpinLockTest, LocksExcludeEachOtherUnderContention)
{
    Contended shared;
    pthread_t threads[4];
    for (pthread_t& thread : threads)
        pthread_create(&thread, nullptr, incrementUnderLocks, &shared);
    for (pthread_t& thread : threads)
        pthread_join(thread, nullptr);
    // Four threads with 2000 rounds each give 8000.
    EXPECT_EQ(shared.counter, 8000);
    EXPECT_EQ(shared.simpleCounter, 8000);
}

// This lock takes no context, so it can neither count nor replay; the word is just 1 when held and
// 0 when free.
TEST_F(SpinLockTest, SimpleSpinLockHoldsOneWithoutOwnerOrCount)
{
    uint32_t word = 0;
    EXPECT_EQ(SimpleSpinLock::tryLock(&word), 1);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(SimpleSpinLock::tryLock(&word), 0);
    SimpleSpinLock::unlock(&word);
    EXPECT_EQ(word, 0u);
    SimpleSpinLock::lock(&word);
    EXPECT_EQ(word, 1u);
    SimpleSpinLock::unlock(&word);
}

TEST_F(SpinLockTest, WaitingForTheRegionLockDropsTheCachedPartition)
{
    LockTestContext t;
    // A recognisable pointer value that the test compares but never dereferences.
    Partition* somePartition = reinterpret_cast<Partition*>(0x1000);
    uint32_t word = 0;
    t->cachedPartition = somePartition;
    lockDroppingCachedPartition(&word, t.get());
    EXPECT_EQ(t->cachedPartition, somePartition) << "no wait, nothing dropped";
    EXPECT_EQ(t->partitionRestart, 0);
    SpinLock::unlock(&word, t.get());

    Holder holder;
    holder.word = &word;
    pthread_t thread;
    pthread_create(&thread, nullptr, holdUntilTold, &holder);
    while (holder.stage != 1)
        sched_yield();
    pthread_t releaser;
    pthread_create(&releaser, nullptr, releaseAfterAWhile, &holder);
    // The word is still occupied by the holder thread unless the releaser has already run, so this
    // call normally has to wait. The wait must clear the cached partition, set the restart mark
    // and still end with the lock held by this thread.
    lockDroppingCachedPartition(&word, t.get());
    EXPECT_EQ(t->cachedPartition, nullptr);
    EXPECT_EQ(t->partitionRestart, 1);
    EXPECT_TRUE(SpinLock::isHeldBy(&word, t.get()));
    SpinLock::unlock(&word, t.get());
    pthread_join(releaser, nullptr);
    pthread_join(thread, nullptr);
}

// A plain test without the fixture: it relies on the default hook being installed, which is why
// SpinLockTest restores it after each test.
TEST(ReplayHookTest, WithoutTheThreadLayerTheDefaultReplayDoesNothing)
{
    // This test program does not contain ThreadContext::handleSignals.
    EXPECT_EQ(replayDeferredHostSignals, &replayThroughThreadContext);
    LockTestContext t;
    // The record lives on the stack, so this test must not run with a hook that frees what it
    // finds.
    QueuedHostSignal record = {};
    t->queuedHostSignals = &record;
    uint32_t word = 0;
    SpinLock::lock(&word, t.get());
    SpinLock::unlock(&word, t.get());
    EXPECT_EQ(t->queuedHostSignals, &record);
    t->queuedHostSignals = nullptr;
}

TEST(ForkLockOrderTest, TakesInTheFixedOrderAndReleasesThreadCreationLast)
{
    uint32_t words[10] = {};
    // The fields are filled in declaration order, so &words[i] identifies the i-th lock of the
    // set.
    ForkLockSet set = {&words[0], &words[1], &words[2], &words[3], &words[4],
                       &words[5], &words[6], &words[7], &words[8], &words[9]};
    uint32_t* order[ForkLockOrder::kLockCount];
    ASSERT_EQ(ForkLockOrder::acquisitionOrder(set, order), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(order[i], &words[i]) << i;

    ASSERT_EQ(ForkLockOrder::releaseOrder(set, order), 10);
    // The reverse of the acquisition order, except that the third lock is held back until the end.
    uint32_t* const expectedRelease[10] = {&words[9], &words[8], &words[7], &words[6], &words[5],
                                           &words[4], &words[3], &words[1], &words[0], &words[2]};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(order[i], expectedRelease[i]) << i;

    // A null lock is left out and the rest close up: nine entries remain, and the last is
    // &words[8].
    set.blockMapLock = nullptr;
    EXPECT_EQ(ForkLockOrder::acquisitionOrder(set, order), 9);
    EXPECT_EQ(order[8], &words[8]);

    LockTestContext t;
    ForkLockOrder::acquire(set, t.get());
    // Each lock taken adds one to the count, and the release has to bring all nine back.
    EXPECT_EQ(t->heldLockCount, 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(words[i], (uint32_t)Utility::getThreadId());
    ForkLockOrder::release(set, t.get());
    EXPECT_EQ(t->heldLockCount, 0);
    for (uint32_t word : words)
        EXPECT_EQ(word, 0u);
}
