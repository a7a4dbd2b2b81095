// The subject code manager: lookup and the recent-partition cache, activation, range changes
// that split and merge descriptions, code writes, the flush, and the single-partition variant.
#include "TranslationDataTestEnvironment.h"

#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BlockMap.h"
#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "InterruptSignalDouble.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <vector>

namespace {

// Drives SubjectCodeManager through range changes, lookups, code writes, flushes and fork locking,
// and checks which address ranges end up described and which active. invalidateRange describes a
// range, acquirePartition turns the description into an active Partition, and later range changes
// or a flush can turn it back. The fixture takes the manager's lock in SetUp, so tests that need
// it free release it first. Threaded tests count a thread as running in a partition while its
// cachedPartition points there. The last test covers the single-partition manager without the
// fixture.
struct Range {
    uint32_t low;
    uint32_t high;
    bool hasDescriptor;
    bool isVolatile;
    // Compares whether a descriptor is present, not which one; tests that care about its contents
    // look at the description itself.
    bool operator==(const Range& o) const
    {
        return low == o.low && high == o.high && hasDescriptor == o.hasDescriptor &&
               isVolatile == o.isVolatile;
    }
};

// Makes failed comparisons readable: {0x10000, 0x10FFF, true, false} prints as {10000-10fff D}.
std::ostream& operator<<(std::ostream& out, const Range& r)
{
    return out << std::hex << "{" << r.low << "-" << r.high << (r.hasDescriptor ? " D" : "")
               << (r.isVolatile ? " V" : "") << "}";
}

// Takes a snapshot of the descriptions by copying their fields, so the result does not depend on a
// description staying alive or unchanged after the walk.
class Collector : public DescriptionFunctor {
public:
    void operator()(PartitionDescription* d) override
    {
        ranges.push_back(Range{d->low, d->high, d->descriptor != nullptr, d->volatileFlag != 0});
    }
    std::vector<Range> ranges;
};

// Gives each test a fresh manager, installed as the global one and with its lock held by the
// test's own thread.
class CodeManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        manager_ = new SubjectCodeManager();
        subjectCodeManager = manager_;
        LOAD_BLOCKSTORES_IN_ADVANCE = false;
        memset(&descriptor_, 0, sizeof descriptor_);
        descriptor_.inode = 42;
        // Equals the length of 0x10000-0x1FFFF, the range this descriptor is mostly used with, so
        // a shortened piece shows up as a smaller size.
        descriptor_.size = 0x10000;
        SpinLock::lock(manager_->lockWord(), thread_);
    }
    void TearDown() override
    {
        // Tests may finish with the lock held or released, so it is unlocked only if this thread
        // still has it.
        if (SpinLock::isHeldBy(manager_->lockWord(), thread_)) {
            SpinLock::unlock(manager_->lockWord(), thread_);
        }
        // The context outlives the fixture, and tests leave made-up markers or partitions of this
        // manager in it; clearing the pointer first keeps it from dangling after the delete.
        thread_->cachedPartition = nullptr;
        delete manager_;
        subjectCodeManager = nullptr;
    }

    std::vector<Range> descriptions()
    {
        Collector collector;
        manager_->forEachPartitionDescription(collector);
        // Sorted by low address, so expected lists can be written in address order whatever order
        // the manager walks in.
        std::sort(collector.ranges.begin(), collector.ranges.end(),
                  [](const Range& a, const Range& b) { return a.low < b.low; });
        return collector.ranges;
    }

    ThreadContext* thread_ = nullptr;
    SubjectCodeManager* manager_ = nullptr;
    LibraryDescriptor descriptor_;
};

TEST_F(CodeManager, AcquireActivatesTheDescriptionAndHighIsInclusive)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    // 0x1FFFF is the last address of the range; with an exclusive upper bound this lookup would
    // fail.
    Partition* p = manager_->acquirePartition(0x1FFFF);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0x10000u, p->low);
    EXPECT_EQ(0x1FFFFu, p->high);
    EXPECT_EQ(42u, p->descriptor->inode);
    // Activation uses the description up: the range is now held by the partition alone.
    EXPECT_EQ(0u, manager_->descriptionCount());
    EXPECT_EQ(p, manager_->recentSlot(0));
    EXPECT_EQ(nullptr, manager_->findActivePartition(0x20000));
    // The partition is already in slot 0, so this lookup is answered from there and slot 1 stays
    // empty.
    EXPECT_EQ(p, manager_->acquirePartition(0x10000));
    EXPECT_EQ(nullptr, manager_->recentSlot(1)) << "a cache hit is not inserted again";
}

TEST_F(CodeManager, AnAddressWithNeitherPartitionNorDescriptionGetsNone)
{
    EXPECT_EQ(nullptr, manager_->acquirePartition(0x50000000));
}

TEST_F(CodeManager, RecentCacheSlotsAreReusedInRotation)
{
    // One range more than the rotation has slots: twenty partitions fill it and the 21st goes back
    // to slot 0.
    for (uint32_t i = 0; i < 21; ++i) {
        // The ranges are 4 KiB long and 1 MiB apart (0x100000-0x100FFF, 0x200000-0x200FFF and so
        // on), so no two are adjacent and none merge.
        manager_->invalidateRange(0x100000 * (i + 1), 0x100000 * (i + 1) + 0xFFF, false, true,
                                  nullptr, nullptr);
        manager_->lastAdded();
    }
    Partition* first = manager_->acquirePartition(0x100000);
    for (uint32_t i = 1; i < 21; ++i) {
        manager_->acquirePartition(0x100000 * (i + 1));
    }
    EXPECT_NE(first, manager_->recentSlot(0)) << "the slot went to the 21st partition";
    EXPECT_EQ(first, manager_->findActivePartition(0x100000)) << "found again through the list";
    // The lookup through the list put the partition back into the cache, in the slot after the one
    // just reused.
    EXPECT_EQ(first, manager_->recentSlot(1));
}

TEST_F(CodeManager, AdjacentRangesOfEqualWritabilityMergeIntoOneDescription)
{
    manager_->invalidateRange(0x10000, 0x10FFF, true, false, nullptr, nullptr);
    // Starts at 0x10FFF + 1, right behind the description added last, and has the same
    // writability, so that description grows to 0x11FFF.
    manager_->invalidateRange(0x11000, 0x11FFF, true, false, nullptr, nullptr);
    EXPECT_EQ((std::vector<Range>{{0x10000, 0x11FFF, false, true}}), descriptions());
    // Adjacent as well, but not writable, so it gets a description of its own.
    manager_->invalidateRange(0x12000, 0x12FFF, false, false, nullptr, nullptr);
    EXPECT_EQ(2u, descriptions().size());
    // The opposite order does not merge.
    manager_->invalidateRange(0x21000, 0x21FFF, true, false, nullptr, nullptr);
    // Ends right before the last added description instead of starting right after it. The two
    // stay apart, which makes four with the two from above.
    manager_->invalidateRange(0x20000, 0x20FFF, true, false, nullptr, nullptr);
    EXPECT_EQ(4u, descriptions().size());
}

TEST_F(CodeManager, InvalidatingExactlyADescribedRangeReusesIt)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    PartitionDescription* d = manager_->findPartitionDescription(0x10000);
    // The bounds match exactly, so the same object is kept and takes the new properties: it
    // becomes volatile and loses its descriptor, as none is passed.
    manager_->invalidateRange(0x10000, 0x1FFFF, true, true, nullptr, nullptr);
    EXPECT_EQ(d, manager_->findPartitionDescription(0x10000));
    EXPECT_EQ((std::vector<Range>{{0x10000, 0x1FFFF, false, true}}), descriptions());
}

TEST_F(CodeManager, InvalidatingInsideADescriptionLeavesThreeWithTheLowerShortened)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    // Cuts a page out of the middle. The lower piece keeps the descriptor, while the new range and
    // the upper piece have none.
    manager_->invalidateRange(0x14000, 0x14FFF, true, true, nullptr, nullptr);
    EXPECT_EQ((std::vector<Range>{{0x10000, 0x13FFF, true, false},
                                  {0x14000, 0x14FFF, false, true},
                                  {0x15000, 0x1FFFF, false, false}}),
              descriptions());
    PartitionDescription* lower = manager_->findPartitionDescription(0x10000);
    // The descriptor's size follows the cut: 0x14000 - 0x10000 = 0x4000.
    EXPECT_EQ(0x4000u, lower->descriptor->size);
    EXPECT_EQ(1u, lower->descriptor->cacheable);
}

TEST_F(CodeManager, InvalidatingAcrossAPartitionDestroysItAndDescribesTheRemainders)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    Partition* p = manager_->acquirePartition(0x10000);
    ASSERT_NE(nullptr, p);
    // Starts in the middle of the partition and runs past its end. The partition goes as a whole,
    // its lower half becomes a description that keeps the descriptor, and nothing remains above.
    manager_->invalidateRange(0x18000, 0x27FFF, true, true, nullptr, nullptr);
    EXPECT_EQ(0u, manager_->activeCount());
    EXPECT_EQ(nullptr, manager_->recentSlot(0)) << "no slot keeps a destroyed partition";
    EXPECT_EQ((std::vector<Range>{{0x10000, 0x17FFF, true, false},
                                  {0x18000, 0x27FFF, false, true}}),
              descriptions());
}

TEST_F(CodeManager, DiscardingAPartitionsMiddleLeavesTwoDescriptionsWithoutDescriptors)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    manager_->acquirePartition(0x10000);
    // Unlike an invalidation, the discarded range gets no description, and even the lower
    // remainder loses its descriptor.
    manager_->discardRange(0x14000, 0x14FFF);
    EXPECT_EQ(0u, manager_->activeCount());
    EXPECT_EQ((std::vector<Range>{{0x10000, 0x13FFF, false, false},
                                  {0x15000, 0x1FFFF, false, false}}),
              descriptions());
}

TEST_F(CodeManager, AZeroLengthDiscardAtAPageBoundaryChangesNothing)
{
    manager_->invalidateRange(0x10000, 0x10FFF, true, true, nullptr, nullptr);
    // Low is one above high, which is how an empty range looks when the upper bound is inclusive.
    // It must not split or shorten the description that ends at 0x10FFF.
    manager_->discardRange(0x11000, 0x10FFF);
    EXPECT_EQ(1u, descriptions().size());
    EXPECT_NE(nullptr, manager_->lastAdded()) << "not even the merge pointer changes";
}

TEST_F(CodeManager, RemovingTheLastAddedDescriptionStopsMerging)
{
    manager_->invalidateRange(0x10000, 0x10FFF, true, true, nullptr, nullptr);
    // Removes the description that lastAdded() refers to. The next range is adjacent and equally
    // writable, so a pointer left behind would make it merge into the removed description.
    manager_->removePartitionDescription(manager_->findPartitionDescription(0x10000));
    manager_->invalidateRange(0x11000, 0x11FFF, true, true, nullptr, nullptr);
    EXPECT_EQ((std::vector<Range>{{0x11000, 0x11FFF, false, true}}), descriptions());
}

TEST_F(CodeManager, ACodeWriteDeactivatesANonVolatilePartitionAndReportsItsBounds)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    manager_->acquirePartition(0x10000);
    uint32_t low = 0, high = 0;
    EXPECT_TRUE(manager_->noteCodeWrite(thread_, 0x12345, &low, &high));
    // The bounds reported are those of the whole partition, not of the page around 0x12345.
    EXPECT_EQ(0x10000u, low);
    EXPECT_EQ(0x1FFFFu, high);
    EXPECT_EQ(0u, manager_->activeCount());
    std::vector<Range> left = descriptions();
    ASSERT_EQ(1u, left.size());
    // The partition turns back into a description that keeps its descriptor, so the code can be
    // activated again later.
    EXPECT_TRUE(left[0].hasDescriptor);
    EXPECT_EQ(1u, manager_->findPartitionDescription(0x10000)->descriptor->cacheable);
    // No partition is active at the address any more, so the second write reports nothing to do.
    // The bounds are optional and may be null.
    EXPECT_FALSE(manager_->noteCodeWrite(thread_, 0x12345, nullptr, nullptr));
}

TEST_F(CodeManager, ACodeWriteDirtiesAVolatilePartitionOnceAndEntryReprotectsIt)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, true, true, nullptr, nullptr);
    Partition* p = manager_->acquirePartition(0x10000);
    ASSERT_TRUE(p->isVolatile());
    EXPECT_TRUE(manager_->noteCodeWrite(thread_, 0x10010, nullptr, nullptr));
    EXPECT_EQ(0x10000u, p->dirtyLow);
    // The dirty range's end is exclusive: 0x20000 is one past the partition's high of 0x1FFFF.
    EXPECT_EQ(0x20000u, p->dirtyHigh);
    EXPECT_EQ(0x10010u, p->lastWrittenAddress);
    const uint32_t generation = p->generation;
    // 0x10020 already lies in the dirty range, so the write changes nothing and the generation
    // stays as it is.
    EXPECT_FALSE(manager_->noteCodeWrite(thread_, 0x10020, nullptr, nullptr));
    EXPECT_EQ(generation, p->generation);

    // Entering the block at the dirty range's first address makes it clean again.
    SpinLock::unlock(manager_->lockWord(), thread_);
    uint64_t state = 0;
    // The thread enters the block as one that runs in this partition, so its cached pointer must
    // name it.
    thread_->cachedPartition = p;
    BasicBlock* block = p->findOrCreateBlock(thread_, 0x10000, &state);
    manager_->checkBlockBeforeEntry(thread_, block, 0, 0);
    EXPECT_TRUE(p->dirtyRangeEmpty());
    // The generation was read after the write, so this step is the one made by cleaning the range
    // on entry.
    EXPECT_EQ(generation + 1, p->generation);
}

TEST_F(CodeManager, ACodeWriteInTheWholeSpacePartitionIsReprotectedWhenCodeIsEntered)
{
    const SubjectAddress page = 0x3A000000;
    // MAP_FIXED_NOREPLACE makes the call fail where the address is taken instead of replacing a
    // mapping the test process uses. The subject address doubles as the host address.
    void* host = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(page)), 4096, PROT_READ,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(page)), host);
    // Code in a mapping the subject may write, which it writes below; the partition keeps the
    // page write-protected until then.
    MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(thread_, page, 4096, 7, 0);
    // The widest range there is. Its high of 0xFFFFFFFF is the edge case: high + 1 wraps to 0 in
    // 32 bits, so an exclusive end does not fit.
    manager_->invalidateRange(0, 0xFFFFFFFFu, true, true, nullptr, nullptr);
    Partition* p = manager_->acquirePartition(page);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0u, p->low);
    ASSERT_EQ(0xFFFFFFFFu, p->high);
    ASSERT_TRUE(p->isVolatile());
    uint64_t state = 0;
    BasicBlock* block = p->findOrCreateBlock(thread_, page, &state);
    // The page was registered with 7; once it holds a block, the recorded protection is 5.
    EXPECT_EQ(5u, MultiRangePosixMemoryMapper::getPageProtection(page));

    // The subject writes into its translated code: the page becomes writable.
    EXPECT_TRUE(manager_->noteCodeWrite(thread_, page + 4, nullptr, nullptr));
    // The record alone would not prove much, so the store below goes through the real mapping.
    // That was made with PROT_READ and would fault if its protection had not been changed too.
    EXPECT_EQ(7u, MultiRangePosixMemoryMapper::getPageProtection(page));
    *static_cast<volatile uint32_t*>(host) = 0x90909090;
    const uint32_t generation = p->generation;

    // Entering the written code protects the page again and starts a new generation.
    SpinLock::unlock(manager_->lockWord(), thread_);
    // Set while the lock is free, since checkBlockBeforeEntry is called without holding it.
    thread_->cachedPartition = p;
    manager_->checkBlockBeforeEntry(thread_, block, 0, 0);
    EXPECT_TRUE(p->dirtyRangeEmpty());
    EXPECT_EQ(generation + 1, p->generation);
    EXPECT_EQ(5u, MultiRangePosixMemoryMapper::getPageProtection(page));
    // And a second write faults into the manager again instead of passing unseen.
    SpinLock::lock(manager_->lockWord(), thread_);
    EXPECT_TRUE(manager_->noteCodeWrite(thread_, page + 8, nullptr, nullptr));
    // Cleared before the partitions are destroyed, as it points to one of them. The page is
    // unmapped after that and its page records are removed last.
    thread_->cachedPartition = nullptr;
    manager_->destroyAllPartitions();
    munmap(host, 4096);
    MultiRangePosixMemoryMapper::clearPageRanges(page, 4096);
}

TEST_F(CodeManager, FlushWithoutARequestTouchesNeitherLockNorCachedPartition)
{
    SpinLock::unlock(manager_->lockWord(), thread_);
    // A made-up address that is only compared. If it is still there afterwards, the call left the
    // cached partition alone.
    Partition* marker = reinterpret_cast<Partition*>(0x1234);
    thread_->cachedPartition = marker;
    EXPECT_FALSE(manager_->flushIfRequested(thread_));
    EXPECT_EQ(marker, thread_->cachedPartition);
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, nullptr, nullptr);
    SpinLock::lock(manager_->lockWord(), thread_);
    manager_->acquirePartition(0x10000);
    SpinLock::unlock(manager_->lockWord(), thread_);
    // Only records the request; the partition goes when a thread calls flushIfRequested.
    manager_->requestFlush();
    EXPECT_TRUE(manager_->flushIfRequested(thread_));
    EXPECT_EQ(nullptr, thread_->cachedPartition);
    EXPECT_EQ(0u, manager_->activeCount());
    // Flushing turns the active partition back into a description, so the range can be acquired
    // again.
    EXPECT_EQ(1u, manager_->descriptionCount());
    EXPECT_FALSE(manager_->isFlushRequested());
}

TEST_F(CodeManager, AssertingTheLockWithoutHoldingItEndsTheProcess)
{
    // Released on purpose so that the assertion fails. The exit happens in a child process, and
    // TearDown copes with the free lock.
    SpinLock::unlock(manager_->lockWord(), thread_);
    EXPECT_EXIT(manager_->assertLockHeld(thread_), ::testing::ExitedWithCode(1),
                "SCM lock should be held for this operation");
}

// A thread that runs in a partition while another thread changes its range.
TEST_F(CodeManager, DiscardingARangeWaitsUntilThreadsRunningInItHaveLeft)
{
    // The discard below has to interrupt another thread through a signal, so the double must be in
    // place before that thread runs.
    installInterruptSignalDouble();
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, nullptr, nullptr);
    Partition* p = manager_->acquirePartition(0x10000);
    struct Runner {
        Partition* partition;
        std::atomic<int> ready;
    } runner{p, {0}};
    pthread_t thread;
    pthread_create(&thread, nullptr, [](void* raw) -> void* {
        Runner* r = static_cast<Runner*>(raw);
        ThreadContext* t = threadManager->getCurrentContext(true);
        t->cachedPartition = r->partition;
        r->ready = 1;
        // The pointer is cleared from outside this loop. The volatile read makes the compiler load
        // it again each time round.
        while (*static_cast<Partition* volatile*>(&t->cachedPartition) != nullptr) {
            sched_yield();
        }
        threadManager->removeContext(t);
        return nullptr;
    }, &runner);
    // Without this wait the discard could run before the other thread has entered the partition
    // and would find nobody to wait for.
    while (runner.ready.load() == 0) {
        sched_yield();
    }
    // The runner does not clear its pointer itself, so it leaves its loop, and the join below
    // returns, only because this call made it leave the partition.
    manager_->discardRange(0x10000, 0x1FFFF);
    EXPECT_EQ(0u, manager_->activeCount());
    pthread_join(thread, nullptr);
}

TEST_F(CodeManager, ABorderBlockAttachesToTheOwningPartitionThroughAGuard)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, nullptr, nullptr);
    manager_->invalidateRange(0x30000, 0x3FFFF, false, true, nullptr, nullptr);
    Partition* from = manager_->acquirePartition(0x10000);
    uint64_t state = 0;
    // The address lies outside the partition that holds the block, which makes it a border block.
    BasicBlock* border = from->findOrCreateBlock(thread_, 0x30010, &state);
    EntryBorderGuardBlock* guard = border->attachToPartition(thread_);
    ASSERT_NE(nullptr, guard);
    // The second range was only described until now; attaching the border block activated it.
    Partition* owner = manager_->findActivePartition(0x30010);
    ASSERT_NE(nullptr, owner);
    EXPECT_EQ(owner, border->partition.get());
    EXPECT_EQ(guard, border->entryBorderGuard.get());
    // The guard leads to the owner's own block for the same address, not to the border block.
    EXPECT_EQ(owner->findOrCreateBlock(thread_, 0x30010, &state), guard->targetBlock.get());
    // Nothing is described or active at this address, so there is no owner to attach to and no
    // guard.
    BasicBlock* unmapped = from->findOrCreateBlock(thread_, 0x70000000, &state);
    EXPECT_EQ(nullptr, unmapped->attachToPartition(thread_));
}

TEST_F(CodeManager, UnlinkingAllPartitionBlocksLeavesNoChainAndNoBorderLink)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, nullptr, nullptr);
    manager_->invalidateRange(0x30000, 0x3FFFF, false, true, nullptr, nullptr);
    Partition* from = manager_->acquirePartition(0x10000);
    Partition* to = manager_->acquirePartition(0x30000);
    uint64_t state = 0;
    BasicBlock* inside = from->findOrCreateBlock(thread_, 0x10040, &state);
    BasicBlock* other = to->findOrCreateBlock(thread_, 0x30080, &state);
    // A new block's target pointer leads to the entry glue. The value is kept to recognize the
    // unlinked state.
    const uint64_t entryGlue = inside->getTargetCodePtr();
    // As if both had been translated: chained exits jump through these pointers.
    inside->setTargetCodePtr(0x7000);
    // Differs from the pointer above, so both blocks comparing equal to the glue afterwards shows
    // that each one was reset.
    other->setTargetCodePtr(0x7100);
    BasicBlock* border = from->findOrCreateBlock(thread_, 0x30010, &state);
    ASSERT_NE(nullptr, border->attachToPartition(thread_));

    manager_->unlinkAllPartitionBlocks();
    EXPECT_EQ(entryGlue, inside->getTargetCodePtr());
    EXPECT_EQ(entryGlue, other->getTargetCodePtr());
    EXPECT_EQ(nullptr, border->entryBorderGuard.get());
    // The border block is also gone from its pool's count, not just cut off from its guard.
    EXPECT_EQ(0u, from->pool->borderBlockCount);
    EXPECT_EQ(2u, manager_->activeCount());  // unlinked, not thrown away
}

TEST_F(CodeManager, AVolatilePartitionMadeWhileAFlushIsPendingInterruptsItsOwnThread)
{
    installInterruptSignalDouble();
    manager_->invalidateRange(0x10000, 0x1FFFF, true, true, nullptr, nullptr);
    manager_->requestFlush();
    Partition* marker = reinterpret_cast<Partition*>(0x1234);
    // Shows whether the thread interrupted itself: acquiring must replace this made-up pointer
    // with null and set partitionRestart.
    thread_->cachedPartition = marker;
    thread_->partitionRestart = 0;
    ASSERT_NE(nullptr, manager_->acquirePartition(0x10000));
    EXPECT_EQ(nullptr, thread_->cachedPartition);
    EXPECT_EQ(1, thread_->partitionRestart);
    // The context is shared with later tests, so the restart request must not stay behind.
    thread_->partitionRestart = 0;
}

TEST_F(CodeManager, DestroyingAVolatilePartitionReportsBlocksWhoseCodeChanged)
{
    CHECK_CODE_ON_PARTITION_DEATH_SW = true;
    manager_->invalidateRange(0x10000, 0x1FFFF, true, true, nullptr, nullptr);
    Partition* p = manager_->acquirePartition(0x10000);
    uint64_t state = 0;
    p->findOrCreateBlock(thread_, 0x10040, &state);
    p->findOrCreateBlock(thread_, 0x50000, &state);  // a border block: not checked
    // Capturing starts right before the discard, so the text holds what destroying the partition
    // reports.
    testing::internal::CaptureStderr();
    manager_->discardRange(0x10000, 0x1FFFF);
    std::string text = testing::internal::GetCapturedStderr();
    // The switch is global, so it is turned off before the checks.
    CHECK_CODE_ON_PARTITION_DEATH_SW = false;
    EXPECT_NE(std::string::npos, text.find("Subject Code for block at 0x10040 has changed"));
    EXPECT_EQ(std::string::npos, text.find("0x50000"));
    EXPECT_EQ(0u, manager_->activeCount());
}

// A repository that has saved blocks for every library, and counts the requests.
class CachingRepository : public SbcRepository {
public:
    // Hands out a new pool for the 64 KiB from low on, which matches the length of the ranges the
    // preloading tests describe. The descriptor is ignored.
    void loadCacheFor(const LibraryDescriptor*, uint32_t low, TaggedMemoryPool** pool) override
    {
        ++requests;
        *pool = createPartitionPool(low, low + 0xFFFF);
    }
    int requests = 0;
};

TEST_F(CodeManager, PreloadingLooksTheStartAddressUpOnceWhenItIsTheEntry)
{
    CachingRepository repository;
    // The repository is a local object, so it has to be uninstalled again before the test returns.
    SbcRepository::install(&repository);
    manager_->invalidateRange(0x0, 0xFFFF, false, true, &descriptor_, nullptr);
    manager_->invalidateRange(0x20000, 0x2FFFF, true, true, nullptr, nullptr);
    // The start address is the program entry itself. Preloading considers both, and the count of
    // one shows that the shared address is not asked for twice.
    manager_->preloadPartitions(thread_, neighbours::programEntryAddress());
    EXPECT_EQ(1, repository.requests);
    EXPECT_EQ(1u, manager_->activeCount());
    EXPECT_NE(nullptr, manager_->findActivePartition(0x100));
    // A volatile range without a descriptor is left for later.
    EXPECT_EQ(nullptr, manager_->findActivePartition(0x20000));
    SbcRepository::install(nullptr);
}

TEST_F(CodeManager, PreloadingAlsoLoadsTheProgramEntrysPartitionWhenTheStartLiesElsewhere)
{
    // A dynamic program starts in its loader: the executable's own code is preloaded too.
    CachingRepository repository;
    SbcRepository::install(&repository);
    manager_->invalidateRange(0x0, 0xFFFF, false, true, &descriptor_, nullptr);
    manager_->invalidateRange(0x40000, 0x4FFFF, false, true, &descriptor_, nullptr);
    // The entry lies in the first range and the start address 0x40100 in the second, so two
    // requests are expected, one for each.
    neighbours::setProgramEntryAddress(0x1230);
    manager_->preloadPartitions(thread_, 0x40100);
    neighbours::setProgramEntryAddress(0);
    SbcRepository::install(nullptr);
    EXPECT_EQ(2, repository.requests);
    EXPECT_NE(nullptr, manager_->findActivePartition(0x1230));
    EXPECT_NE(nullptr, manager_->findActivePartition(0x40100));
}

TEST_F(CodeManager, DescribingWithoutSelfCheckingDropsDescriptorsAndKeepsVolatility)
{
    VOLATILE_SELF_CHECKING_CODE_SW = false;
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    manager_->invalidateRange(0x30000, 0x3FFFF, true, true, nullptr, nullptr);
    manager_->acquirePartition(0x30000);
    manager_->describeRange(0x10000, 0x1FFFF);
    // Cuts one page out of an active volatile partition. The partition is destroyed, and the page
    // and both remainders become three volatile descriptions.
    manager_->describeRange(0x34000, 0x34FFF);
    // Restored before the checks, because other tests depend on the global switch being on.
    VOLATILE_SELF_CHECKING_CODE_SW = true;
    EXPECT_EQ(0u, manager_->activeCount());
    EXPECT_EQ((std::vector<Range>{{0x10000, 0x1FFFF, false, false},
                                  {0x30000, 0x33FFF, false, true},
                                  {0x34000, 0x34FFF, false, true},
                                  {0x35000, 0x3FFFF, false, true}}),
              descriptions());
}

TEST_F(CodeManager, DescribingWithSelfCheckingAdvancesVolatileGenerationsOnly)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, true, true, nullptr, nullptr);
    manager_->invalidateRange(0x30000, 0x3FFFF, false, true, &descriptor_, nullptr);
    Partition* changing = manager_->acquirePartition(0x10000);
    manager_->acquirePartition(0x30000);
    const uint32_t generation = changing->generation;
    // Touches only the upper half of the first partition and part of the second. The volatile one
    // stays active with its generation advanced; the other returns to a description with its full
    // bounds and its descriptor.
    manager_->describeRange(0x18000, 0x38000);
    EXPECT_EQ(generation + 1, changing->generation);
    EXPECT_EQ(1u, manager_->activeCount());
    EXPECT_EQ((std::vector<Range>{{0x30000, 0x3FFFF, false, true}}), descriptions());
}

// Threads take the lock, acquire partitions and "run" in them while another thread keeps
// changing the ranges under them; every wait must end.
TEST_F(CodeManager, ThreadsRunningInPartitionsSurviveRangeChangesUnderTheLock)
{
    installInterruptSignalDouble();
    SpinLock::unlock(manager_->lockWord(), thread_);
    for (uint32_t i = 0; i < 8; ++i) {
        SpinLock::lock(manager_->lockWord(), thread_);
        // Eight ranges of 64 KiB, 1 MiB apart: 0x100000-0x10FFFF up to 0x800000-0x80FFFF.
        manager_->invalidateRange(0x100000 * (i + 1), 0x100000 * (i + 1) + 0xFFFF, false, true,
                                  nullptr, nullptr);
        SpinLock::unlock(manager_->lockWord(), thread_);
    }
    struct Shared {
        SubjectCodeManager* manager;
        std::atomic<int> stop;
        std::atomic<int> acquired;
    } shared{manager_, {0}, {0}};
    const int kRunners = 3;
    pthread_t runners[kRunners];
    for (int i = 0; i < kRunners; ++i) {
        pthread_create(&runners[i], nullptr, [](void* raw) -> void* {
            Shared* s = static_cast<Shared*>(raw);
            ThreadContext* t = threadManager->getCurrentContext(true);
            uint32_t n = 0;
            while (s->stop.load() == 0) {
                s->manager->acquireLock(t);
                // Goes round the eight ranges in turn, 0x100040, 0x200040 and so on. The result is
                // null when the range has been discarded.
                Partition* p = s->manager->acquirePartition(0x100000 * (1 + n++ % 8) + 0x40);
                // Set while the lock is held, so a range change that gets the lock next already
                // sees this thread in the partition.
                t->cachedPartition = p;
                s->manager->releaseLock(t);
                if (p != nullptr) {
                    s->acquired.fetch_add(1);
                }
                // Stays in the partition for a while without the lock, which gives the range
                // changes a running thread to wait for.
                for (int spin = 0; spin < 50; ++spin) {
                    sched_yield();
                }
            }
            t->cachedPartition = nullptr;
            threadManager->removeContext(t);
            return nullptr;
        }, &shared);
    }
    for (uint32_t round = 0; round < 30; ++round) {
        // Eight is even, so the round's parity fixes the range's: even rounds discard the first,
        // third, fifth and seventh range, odd rounds invalidate the other four.
        const uint32_t low = 0x100000 * (1 + round % 8);
        manager_->acquireLock(thread_);
        if (round % 2 == 0) {
            manager_->discardRange(low, low + 0xFFFF);
        } else {
            manager_->invalidateRange(low, low + 0xFFFF, false, true, nullptr, nullptr);
        }
        manager_->releaseLock(thread_);
    }
    // This ends because the ranges of the odd rounds are described anew and not discarded, so
    // runners can still acquire them.
    while (shared.acquired.load() < 10) {
        sched_yield();
    }
    shared.stop = 1;
    for (int i = 0; i < kRunners; ++i) {
        pthread_join(runners[i], nullptr);
    }
    // Ranges are described or active, never both, and never overlapping.
    manager_->acquireLock(thread_);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t address = 0x100000 * (i + 1);
        const bool described = manager_->findPartitionDescription(address) != nullptr;
        const bool active = manager_->findActivePartition(address) != nullptr;
        EXPECT_FALSE(described && active) << std::hex << address;
    }
}

// More threads than a fixed list of 64 would hold run in a volatile partition and acknowledge
// the interrupt late (the signal stays blocked for a while after it arrived). The writer may go
// on only when every one of them has handled it.
TEST_F(CodeManager, ACodeWriteIntoAVolatilePartitionWaitsUntilEveryThreadInItHasSeenTheRequest)
{
    installInterruptSignalDouble();
    manager_->invalidateRange(0x10000, 0x1FFFF, true, true, nullptr, nullptr);
    Partition* p = manager_->acquirePartition(0x10000);
    constexpr int kRunners = 72;
    struct Shared {
        Partition* partition;
        std::atomic<int> ready;
        std::atomic<int> acknowledged;
        std::atomic<int> writerDone;
    } shared{p, {0}, {0}, {0}};
    pthread_t runners[kRunners];
    for (int i = 0; i < kRunners; ++i) {
        ASSERT_EQ(0, pthread_create(&runners[i], nullptr, [](void* raw) -> void* {
            Shared* s = static_cast<Shared*>(raw);
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, INTERP_ONLY_SIGNAL);
            // Blocked before the thread shows itself in the partition; otherwise the signal could
            // be handled before the thread is ready to be late.
            pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
            ThreadContext* t = threadManager->getCurrentContext(true);
            t->cachedPartition = s->partition;
            s->ready.fetch_add(1);
            sigset_t pending;
            do {
                sched_yield();
                sigpending(&pending);
            } while (!sigismember(&pending, INTERP_ONLY_SIGNAL) && s->writerDone.load() == 0);
            for (int k = 0; k < 200; ++k) {
                sched_yield(); // acknowledge late
            }
            // Counted before the signal is unblocked. Once the handler has run, the count already
            // includes this thread, so a writer that waited for all handlers reads 72.
            s->acknowledged.fetch_add(1);
            pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
            // Remains in place until the writer has returned, so the writer cannot be let go by
            // threads leaving on their own.
            while (s->writerDone.load() == 0) {
                sched_yield();
            }
            t->cachedPartition = nullptr;
            threadManager->removeContext(t);
            return nullptr;
        }, &shared));
    }
    while (shared.ready.load() < kRunners) {
        sched_yield();
    }
    EXPECT_TRUE(manager_->noteCodeWrite(thread_, 0x10004, nullptr, nullptr));
    // Read before writerDone is set, since that releases all runners and the count would reach 72
    // whether the writer had waited or not.
    const int seenByThen = shared.acknowledged.load();
    shared.writerDone = 1;
    for (int i = 0; i < kRunners; ++i) {
        pthread_join(runners[i], nullptr);
    }
    EXPECT_EQ(kRunners, seenByThen);
    // The volatile partition survives the write and is merely dirty.
    EXPECT_FALSE(p->dirtyRangeEmpty());
}

// Making a manager fills the fork locking's hook: fork takes the lock of the manager in use,
// or a word of its own while there is none.
TEST_F(CodeManager, TheForkLockingReachesTheLockOfTheManagerInUse)
{
    ASSERT_NE(nullptr, subjectCodeManagerLockHook);
    EXPECT_EQ(manager_->lockWord(), subjectCodeManagerLockHook());
    // Removes the manager for one call of the hook and puts it back before the checks, as TearDown
    // and the code under test use the global.
    subjectCodeManager = nullptr;
    uint32_t* withoutManager = subjectCodeManagerLockHook();
    subjectCodeManager = manager_;
    EXPECT_NE(nullptr, withoutManager);
    EXPECT_NE(manager_->lockWord(), withoutManager);
}

// Fork holds, through the hook the manager fills, the locks of every partition (block map,
// record pool, memory source) and the chunk list: a thread of any partition may hold one for a
// moment at the fork, and the child looks blocks up in every partition.
TEST_F(CodeManager, TheForkLockingHoldsTheLocksOfEveryPartition)
{
    manager_->invalidateRange(0x10000, 0x1FFFF, false, true, &descriptor_, nullptr);
    manager_->invalidateRange(0x40000, 0x4FFFF, false, true, &descriptor_, nullptr);
    Partition* first = manager_->acquirePartition(0x10000);
    Partition* second = manager_->acquirePartition(0x40000);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(first, second);
    // A free lock word is 0, so with a thread id of 0 the comparisons below could not tell held
    // from free.
    ASSERT_NE(0u, thread_->tid);
    ASSERT_NE(nullptr, codeCacheForkLocks.hold);
    codeCacheForkLocks.hold(thread_);
    // Two partitions are checked so that holding only the first one's locks, or those of a
    // recently used one, does not pass.
    for (Partition* p : {first, second}) {
        for (uint32_t* word : {&p->blockMap->lock, &p->pool->lock, &p->pool->memorySource()->lock}) {
            EXPECT_EQ(thread_->tid, *word);
        }
    }
    EXPECT_EQ(thread_->tid, chunkListLock);
    // Release has to free the same set that hold took; a word left behind would block the next
    // thread that needs it.
    codeCacheForkLocks.release(thread_);
    for (Partition* p : {first, second}) {
        for (uint32_t* word : {&p->blockMap->lock, &p->pool->lock, &p->pool->memorySource()->lock}) {
            EXPECT_EQ(0u, *word);
        }
    }
    EXPECT_EQ(0u, chunkListLock);
}

TEST(SinglePartitionManager, OneWholeSpacePartitionAnswersEveryAddress)
{
    // A local manager that is neither installed as the global one nor locked.
    SinglePartitionCodeManager manager;
    Partition* p = manager.acquirePartition(0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, p->low);
    EXPECT_EQ(0xFFFFFFFFu, p->high);
    EXPECT_EQ(p, manager.findActivePartition(0xFFFFFFFF));
    EXPECT_EQ(nullptr, manager.findPartitionDescription(0x1000));
    // This variant does not act on code writes: its partition is active at the address, yet the
    // call returns false.
    EXPECT_FALSE(manager.noteCodeWrite(testThreadContext(), 0x1000, nullptr, nullptr));
    EXPECT_TRUE(manager.isRangeInOneActivePartition(0, 0xFFFFFFFF));
    manager.destroyAllPartitions();
    // After the partition is destroyed, the next lookup makes a new one on demand. It is not
    // compared with the old pointer, since the allocator may hand out the same address again.
    Partition* fresh = manager.acquirePartition(0x1234);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(0xFFFFFFFFu, fresh->high);
    EXPECT_NE(nullptr, fresh->pool);
}

}  // namespace
