// Partition lookup: the set-associative table with its victims, the pseudo-random word, block
// creation under concurrency, dirty ranges, and destruction that waits out running threads.
#include "TranslationDataTestEnvironment.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/BasicBlock.h"
#include "InterruptSignalDouble.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"
#include "translationDataManager/common/TargetCodeStorePermanent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <sys/mman.h>
#include <sched.h>
#include <vector>

namespace {

// Computed independently (Python) from the start value and the recurrence.
TEST(PseudoRandomWord, FollowsTheRecurrenceFromItsStartValue)
{
    // Each word follows from the one before, with n its low five bits. For 0xddf6c958, n is 24: (w
    // << 24) | (w >> 7) gives 0x59bbed92, and adding 47 gives 0x59bbedc1.
    const uint32_t expectedWords[] = {0xed925376, 0xddf6c958, 0x59bbedc1,
                                      0xb377dbb2, 0x6ecd9bed, 0xb37dbbe2};
    // The word is global and steers which way is displaced, so it is put back for the tests that
    // follow.
    const uint32_t saved = pseudoRandomWord;
    pseudoRandomWord = kPseudoRandomStart;
    for (uint32_t expected : expectedWords) {
        // This call advances the word once and answers with its low two bits, so it must come
        // before the check of the word itself.
        EXPECT_EQ(expected & 3, nextPseudoRandomWay());
        EXPECT_EQ(expected, pseudoRandomWord);
    }
    pseudoRandomWord = saved;
}

TEST(PseudoRandomWord, ShiftsBy31MinusNNot32MinusN)
{
    // n = 0: the top bit comes round to bit 0 (a shift by 32 would be undefined).
    EXPECT_EQ(0x80000001u + 47, pseudoRandomStep(0x80000000u));
    // n = 1: 0x80000001 << 1 = 2, 0x80000001 >> 30 = 2 (with 32 - n it would be 1).
    EXPECT_EQ(0x2u + 47, pseudoRandomStep(0x80000001u));
}

class PartitionLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        pool_ = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
        // Both bounds are inclusive: 0x7FFFF still belongs to the partition and 0x80000 does not.
        partition_ = new Partition(0x10000, 0x7FFFF, 0, pool_, nullptr);
        savedWord_ = pseudoRandomWord;
    }
    void TearDown() override
    {
        // Only the partition is deleted. The pool was handed to it in SetUp, so tests must not
        // delete pool_ themselves.
        delete partition_;
        pseudoRandomWord = savedWord_;
    }

    BasicBlock* find(SubjectAddress address, uint64_t state = 0)
    {
        // The lookup gets a pointer to this function's own copy of the state, so nothing it might
        // write there reaches the test.
        return partition_->findOrCreateBlock(thread_, address, &state);
    }
    BasicBlock* slot(SubjectAddress address, uint32_t way)
    {
        // Reads the table directly, with the ways of a set lying next to each other. Unlike find,
        // it moves no block, so it can be used to check a layout.
        return partition_->tableSlot(Partition::kWays * Partition::setIndexOf(address) + way);
    }
    BasicBlock* victim(uint32_t v) { return partition_->tableSlot(Partition::kVictimBase + v); }

    ThreadContext* thread_ = nullptr;
    TaggedMemoryPool* pool_ = nullptr;
    Partition* partition_ = nullptr;
    uint32_t savedWord_ = 0;
};

TEST_F(PartitionLookup, EmptyTableHoldsTheMissBlockEverywhere)
{
    // The samples are the first two slots, the last way of set 8191 (index 32767) and the last
    // victim slot. An empty slot is recognised by the shared miss block, not by null.
    for (uint32_t i : {0u, 1u, 4u * 8191u + 3u, Partition::kVictimBase + 3u}) {
        EXPECT_EQ(getMissBlock(), partition_->tableSlot(i));
    }
}

TEST_F(PartitionLookup, FifthBlockOfASetDisplacesThePseudoRandomWayIntoItsVictimSlot)
{
    const SubjectAddress base = 0x10004;  // five addresses 0x8000 apart share a set
    BasicBlock* blocks[5];
    for (int i = 0; i < 4; ++i) {
        blocks[i] = find(base + 0x8000u * i);
        EXPECT_EQ(blocks[i], slot(base, i)) << "free ways fill in order";
    }
    // Fixing the word makes the choice predictable: the next step gives 0xed925376, whose low two
    // bits are 2.
    pseudoRandomWord = kPseudoRandomStart;
    const uint32_t way = pseudoRandomStep(kPseudoRandomStart) & 3;  // 2
    blocks[4] = find(base + 0x8000u * 4);
    EXPECT_EQ(blocks[4], slot(base, way));
    // The displaced block goes to the victim slot with the number of the way it left, here 2.
    EXPECT_EQ(blocks[way], victim(way));
    // Every block is still found, and the same one.
    for (int i = 0; i < 5; ++i) {
        // These lookups may move blocks between the set and the victim slots, so only the identity
        // of the blocks is checked, not their places.
        EXPECT_EQ(blocks[i], find(base + 0x8000u * i));
    }
}

TEST_F(PartitionLookup, VictimHitSwapsBackIntoTheSet)
{
    const SubjectAddress base = 0x20000;
    BasicBlock* blocks[5];
    for (int i = 0; i < 5; ++i) {
        // Resetting before every lookup makes the fifth one's choice independent of whether the
        // first four advanced the word.
        pseudoRandomWord = kPseudoRandomStart;  // the fifth displaces way 2
        blocks[i] = find(base + 0x8000u * i);
    }
    ASSERT_EQ(blocks[2], victim(2));
    pseudoRandomWord = 0xddf6c958u;  // next step chooses way 1 (0x59bbedc1 & 3)
    EXPECT_EQ(blocks[2], find(base + 0x8000u * 2));
    EXPECT_EQ(blocks[2], slot(base, 1));
    // It is a true exchange: block 1, pushed out of way 1, lands in victim slot 2, where the hit
    // was found. After a swap, a victim slot's number need not match the way its block came from.
    EXPECT_EQ(blocks[1], victim(2));
}

TEST_F(PartitionLookup, AddressAllOnesNeverAnswersWithTheMissBlock)
{
    Partition* whole = new Partition(0, 0xFFFFFFFFu, 0, new (SIZE_CLASS_XSMALL, 0)
                                                             TaggedMemoryPool(), nullptr);
    // Comparing address and state alone would accept an empty slot here, so the lookup has to tell
    // the miss block apart and create a real one.
    uint64_t state = getMissBlock()->stateWord;  // the miss block would match this state
    BasicBlock* block = whole->findOrCreateBlock(thread_, 0xFFFFFFFFu, &state);
    EXPECT_NE(getMissBlock(), block);
    EXPECT_EQ(0xFFFFFFFFu, block->subjectAddress.get());
    EXPECT_EQ(block, whole->findOrCreateBlock(thread_, 0xFFFFFFFFu, &state));
    delete whole;
}

TEST_F(PartitionLookup, StateWordsMatchUnderTheBlockMaskOrChainANewBlock)
{
    BasicBlock* first = find(0x30000, 0x100);
    // Bits set in the mask are ignored when states are compared. 0x100 and 0x200 differ by 0x300,
    // which lies inside 0x0F00, so they match.
    first->stateMask = 0x0F00;
    EXPECT_EQ(first, find(0x30000, 0x200)) << "differs only in masked bits";
    // 0x10000 differs from 0x100 in bit 16, outside the mask, so a second block is made and linked
    // behind the first.
    BasicBlock* second = find(0x30000, 0x10000);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, first->nextSameAddress);
    EXPECT_EQ(0x10000u, second->stateWord);
}

TEST_F(PartitionLookup, AddressesOutsideTheRangeGetBorderBlocksNotCounted)
{
    find(0x10000);
    find(0x7FFFF);
    // Both ends of the range count as inside.
    EXPECT_EQ(2u, partition_->inRangeCreations);
    // These are the addresses just past each end. They still get blocks, but are counted in the
    // pool instead of the partition.
    find(0x80000);
    find(0xFFFF);
    EXPECT_EQ(2u, partition_->inRangeCreations);
    EXPECT_EQ(2u, pool_->borderBlockCount);
}

TEST_F(PartitionLookup, ConcurrentLookupsAgreeOnOneBlockPerAddressAndState)
{
    const int kThreads = 4;
    const int kAddresses = 300;
    // Static storage lets the captureless thread function name the array. Each thread writes only
    // its own vector, so no lock is needed.
    static std::vector<BasicBlock*> seen[kThreads];
    struct Arguments {
        Partition* partition;
        int index;
    };
    pthread_t threads[kThreads];
    Arguments arguments[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        arguments[i] = Arguments{partition_, i};
        // The vector gets its full size before its thread starts, so the thread only fills
        // elements and never reallocates.
        seen[i].assign(kAddresses, nullptr);
        pthread_create(&threads[i], nullptr, [](void* raw) -> void* {
            Arguments* a = static_cast<Arguments*>(raw);
            ThreadContext* t = threadManager->getCurrentContext(true);
            // Later rounds look the same addresses up again after blocks have been displaced and
            // overwrite the earlier results, so the comparison at the end sees the last round.
            for (int round = 0; round < 3; ++round) {
                for (int k = 0; k < kAddresses; ++k) {
                    // Addresses 0x8000 apart crowd a few sets, so victims move all the time.
                    uint64_t state = 0;
                    // k % 10 picks one of ten addresses that compete for four ways, and k / 10
                    // moves on to the next word. The highest address is 0x58074, well inside the
                    // partition.
                    seen[a->index][k] = a->partition->findOrCreateBlock(
                        t, 0x10000u + 0x8000u * (k % 10) + 4 * (k / 10), &state);
                }
            }
            threadManager->removeContext(t);
            return nullptr;
        }, &arguments[i]);
    }
    // Joining first makes every thread's results visible here and keeps the arguments array alive
    // as long as it is used.
    for (int i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], nullptr);
    }
    for (int k = 0; k < kAddresses; ++k) {
        for (int i = 1; i < kThreads; ++i) {
            ASSERT_EQ(seen[0][k], seen[i][k]) << "address index " << k;
        }
    }
}

TEST_F(PartitionLookup, ReprotectingAnEmptyDirtyRangeChangesNothing)
{
    // An arbitrary starting value shows that the call leaves the counter alone when there is
    // nothing to clean.
    partition_->generation = 7;
    partition_->reprotectDirtyRange();
    EXPECT_EQ(7u, partition_->generation);
    EXPECT_TRUE(partition_->dirtyRangeEmpty());
}

TEST_F(PartitionLookup, MakeWritableDirtiesTheWholeRangeAndReprotectCleansIt)
{
    partition_->makeWritable();
    EXPECT_EQ(0x10000u, partition_->dirtyLow);
    // The high end is exclusive, one past the last address 0x7FFFF.
    EXPECT_EQ(0x80000u, partition_->dirtyHigh);
    EXPECT_EQ(2u, partition_->generation);
    partition_->reprotectDirtyRange();
    EXPECT_TRUE(partition_->dirtyRangeEmpty());
    EXPECT_EQ(3u, partition_->generation);
}

TEST_F(PartitionLookup, TheWholeSpacePartitionMakesItsMappedPagesWritableAndReprotectsThem)
{
    const SubjectAddress page = 0x3A000000;
    // Range 0 puts the host page at the subject address itself. It is mapped readable only, so the
    // store further down needs write permission opened on the host, not just in the table.
    void* host = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(page)), 4096, PROT_READ,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(page)), host);
    // Code the subject may write (a read-write-execute mapping): opening the partition for
    // code writes gives the host write permission it has; a read-only page would keep none.
    MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(thread_, page, 4096, 7, 0);
    MultiRangePosixMemoryMapper::setRegionProtection(page, 4096, 1, false, true);
    Partition* whole = new Partition(0, 0xFFFFFFFFu, 1, new (SIZE_CLASS_XSMALL, 0)
                                                             TaggedMemoryPool(), nullptr);
    whole->makeWritable();
    EXPECT_EQ(7u, MultiRangePosixMemoryMapper::getPageProtection(page));
    *static_cast<volatile uint32_t*>(host) = 1;  // no fault
    EXPECT_FALSE(whole->dirtyRangeEmpty());
    // Clean again: the dirty range's end lies at 2^32 and must not wrap to an empty range.
    whole->reprotectDirtyRange();
    EXPECT_TRUE(whole->dirtyRangeEmpty());
    // 5 is 7 without the write bit: reading and executing stay allowed.
    EXPECT_EQ(5u, MultiRangePosixMemoryMapper::getPageProtection(page));
    delete whole;
    munmap(host, 4096);
    MultiRangePosixMemoryMapper::clearPageRanges(page, 4096);
}

TEST_F(PartitionLookup, ClearBlocksEmptiesTheTableAndFreesThePool)
{
    find(0x10000);
    partition_->clearBlocks();
    // The partition is left without a pool, and TearDown still deletes it in this state.
    EXPECT_EQ(nullptr, partition_->pool);
    EXPECT_EQ(0u, partition_->inRangeCreations);
    EXPECT_EQ(getMissBlock(), slot(0x10000, 0));
}

// Threads that "run in" a partition until the interrupt signal makes them drop it.
class PartitionDestruction : public ::testing::Test {
protected:
    // The handler must be in place before any runner starts, since a runner leaves its loop only
    // when its cachedPartition has been cleared.
    static void SetUpTestSuite() { installInterruptSignalDouble(); }

    struct Runner {
        Partition* partition;
        std::atomic<int> ready;
        std::atomic<int> interrupted;
    };

    static void* runIn(void* raw)
    {
        Runner* runner = static_cast<Runner*>(raw);
        ThreadContext* t = threadManager->getCurrentContext(true);
        // The partition is set before the thread reports ready, so once the main thread has
        // counted everyone, all of them are already running in it.
        t->cachedPartition = runner->partition;
        runner->ready.fetch_add(1);
        // The signal handler clears the field outside the loop's visible flow; the volatile read
        // forces a fresh look on every turn.
        while (*static_cast<Partition* volatile*>(&t->cachedPartition) != nullptr) {
            sched_yield();
        }
        // The handler sets partitionRestart to 1 after clearing the partition, but it runs to its
        // end on this same thread before the loop goes on, so the 1 is already there. The sum thus
        // counts interrupted threads.
        runner->interrupted.fetch_add(t->partitionRestart);
        threadManager->removeContext(t);
        return nullptr;
    }
};

TEST_F(PartitionDestruction, WithoutRunningThreadsItDoesNotWait)
{
    Partition* p = new Partition(0x1000, 0x1FFF, 0, new (SIZE_CLASS_XSMALL, 0) TaggedMemoryPool(),
                                 nullptr);
    EXPECT_EQ(0, p->prepareForDestruction());
    delete p;
}

TEST_F(PartitionDestruction, InterruptsEveryRunningThreadAndWaitsUntilNoneIsLeft)
{
    Partition* p = new Partition(0x1000, 0x1FFF, 0, new (SIZE_CLASS_XSMALL, 0) TaggedMemoryPool(),
                                 nullptr);
    Runner runner{p, {0}, {0}};
    const int kThreads = 3;
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        pthread_create(&threads[i], nullptr, runIn, &runner);
    }
    // A runner that entered only after the destruction had looked for running threads would not be
    // interrupted and would spin for good.
    while (runner.ready.load() < kThreads) {
        sched_yield();
    }
    // The result is 1 with three threads running, so it tells that there were threads to wait for,
    // not how many.
    EXPECT_EQ(1, p->prepareForDestruction());
    EXPECT_EQ(0u, threadManager->countThreadsInRegion(p));
    // The destruction waits only until the threads have dropped the partition. They may not have
    // added to interrupted yet, so the count is read after joining.
    for (int i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], nullptr);
    }
    EXPECT_EQ(kThreads, runner.interrupted.load());
    delete p;
}

}  // namespace

namespace {

TEST_F(PartitionLookup, NearestEntryIsTheBlockWhoseCodeStartsClosestBelow)
{
    TargetCodeStorePermanent* store = TargetCodeStorePermanent::forPool(pool_, false);
    const uint64_t code = store->nextCodeAddress();
    BasicBlock* low = find(0x10000);
    BasicBlock* near = find(0x10004);
    BasicBlock* above = find(0x10008);
    // No code is written; the lookup works on the recorded start addresses alone, at offsets 0, 32
    // and 100 in the store.
    low->setTargetCodePtr(code);
    near->setTargetCodePtr(code + 32);
    above->setTargetCodePtr(code + 100);
    Partition* saved = thread_->cachedPartition;
    thread_->cachedPartition = partition_;
    // At offset 64 both 0 and 32 lie below, and the closer one wins; 100 lies above and is no
    // candidate.
    EXPECT_EQ(near, Partition::findNearestEntryAtOrBelow(code + 64, thread_));
    // Offset 31 is one byte short of the second block's start, so the answer falls back to the
    // first.
    EXPECT_EQ(low, Partition::findNearestEntryAtOrBelow(code + 31, thread_));
    EXPECT_EQ(nullptr, Partition::findNearestEntryAtOrBelow(0x1000, thread_))
        << "outside every store";
    thread_->cachedPartition = nullptr;
    // The search goes through the thread's cached partition, so the address that was found above
    // gives null without one.
    EXPECT_EQ(nullptr, Partition::findNearestEntryAtOrBelow(code + 64, thread_));
    thread_->cachedPartition = saved;
}

}  // namespace

namespace {

TEST(TargetCodeProfileTable, EveryEntryStartsEmpty)
{
    // The table is dereferenced below, so a missing one has to end the test here.
    ASSERT_NE(nullptr, TargetCodeProfileTable::table);
    EXPECT_EQ(~0ull, TargetCodeProfileTable::emptyEntry.key);
    // The samples are the first entry, the second of the four in one set, and the last. An empty
    // entry is marked by a key of all ones, not by zero.
    for (uint32_t i : {0u, 4u * TargetCodeProfileTable::setIndexOf(0x123460) + 1,
                       TargetCodeProfileTable::kEntries - 1}) {
        EXPECT_EQ(~0ull, TargetCodeProfileTable::table[i].key);
        EXPECT_EQ(0u, TargetCodeProfileTable::table[i].value);
    }
}

}  // namespace
