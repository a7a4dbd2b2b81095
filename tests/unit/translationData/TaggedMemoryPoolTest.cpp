// Tagged pools: record classes and head words, owner lookup (also after the memory moved), size
// classes, free lists, guard blocks and border unlinking, flush blocks and resets.
#include "translationDataManager/common/TaggedMemoryPool.h"

#include "errorManager/tamber/NullTargetCodeEntries.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"

#include "SwapModeScope.h"
#include "TranslationDataTestEnvironment.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>

#include <set>
#include <vector>
#include <sys/mman.h>

namespace {

// Exercises pools that hand out fixed-size records and can be found again from the address of any
// record in them. A record's page starts with a head word holding the distance to the pool, and
// many tests check addresses against that layout. The border tests join two partitions with
// separate pools: a border block in one is linked to a guard block in the other, and cutting the
// links from either side must return the guard to its pool. The last tests cover a fatal tag style
// and allocation from several threads.
uint64_t addressOf(const void* p)
{
    return reinterpret_cast<uint64_t>(p);
}

uint64_t pageOf(const void* p)
{
    return addressOf(p) & ~static_cast<uint64_t>(4095);
}

class TaggedPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        // The arguments after new go to the class's own operator new: the size class and a zero.
        // The pool gets a memory source of its own, and the plain delete in TearDown is the
        // counterpart.
        pool_ = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
    }

    void TearDown() override { delete pool_; }

    ThreadContext* thread_ = nullptr;
    TaggedMemoryPool* pool_ = nullptr;
};

TEST_F(TaggedPool, PoolLivesInItsOwnMemorySource)
{
    MemorySource* source = pool_->memorySource();
    EXPECT_EQ(SIZE_CLASS_SMALL, source->sizeClass());
    // The pool object itself lies inside the first chunk of its own source, so pool and first
    // records share one mapping.
    EXPECT_GE(addressOf(pool_), addressOf(source->firstChunk()));
    EXPECT_LT(addressOf(pool_), addressOf(source->firstChunk()) + source->firstChunk()->capacity);
    EXPECT_EQ(0u, pool_->borderBlockCount);
    EXPECT_EQ(0u, pool_->ordinaryBlockCount);
    // These parts are made on first use, so a new pool has none of them.
    EXPECT_EQ(nullptr, pool_->codeInfoClass);
    EXPECT_EQ(nullptr, pool_->blockMap);
    EXPECT_EQ(nullptr, pool_->flushBlock);
    EXPECT_EQ(nullptr, pool_->basicBlockCodeStore);
}

TEST_F(TaggedPool, RecordClassesHaveTheirSizesCountsAndFreeMarks)
{
    struct Row {
        TaggedMemoryPool::RecordKind kind;
        uint64_t size;
        uint32_t initial;
        uint32_t growth;
        uint64_t freeMark;
    };
    // Size class 1 ("Small").
    const Row rows[] = {
        {TaggedMemoryPool::KIND_BASICBLOCK, 80, 256, 256, RecordClass::kNoFreeMark},
        {TaggedMemoryPool::KIND_SUCC_INFO, 168, 256, 512, RecordClass::kNoFreeMark},
        {TaggedMemoryPool::KIND_ENTRY, 104, 100, 200, 88},
        {TaggedMemoryPool::KIND_EXIT, 96, 100, 200, 80},
    };
    for (const Row& row : rows) {
        RecordClass* records = pool_->recordClass(row.kind);
        ASSERT_NE(nullptr, records);
        EXPECT_EQ(row.size, records->recordSize);
        EXPECT_EQ(row.initial, records->initialCount);
        EXPECT_EQ(row.growth, records->growthCount);
        EXPECT_EQ(row.freeMark, records->freeMarkOffset);
        EXPECT_EQ(1u, records->pagesPerHead);
        EXPECT_EQ(static_cast<uint32_t>(TAG_STYLE_POOL_OFFSET), records->tagStyle);
        // Pages must be aligned to 4096, because the head word is looked for at the record's
        // address rounded down to a page.
        EXPECT_EQ(0u, addressOf(records->firstChunk->pagesStart) % 4096);
    }
}

TEST_F(TaggedPool, FiftyOneBlocksFitAPageAndTheNextStartsBehindANewHeadWord)
{
    BasicBlock* first = pool_->allocateBlock(0x1000, 0, thread_);
    // The first 8 bytes of the page are the head word. After it, 51 records of 80 bytes take 4080
    // bytes and end at 4088, so a 52nd does not fit.
    EXPECT_EQ(8u, addressOf(first) % 4096);
    BasicBlock* block = first;
    for (int i = 1; i < 51; ++i) {
        block = pool_->allocateBlock(0x1000 + 4 * i, 0, thread_);
        EXPECT_EQ(pageOf(first), pageOf(block)) << i;
    }
    BasicBlock* fiftySecond = pool_->allocateBlock(0x2000, 0, thread_);
    EXPECT_EQ(pageOf(first) + 4096 + 8, addressOf(fiftySecond));
    const int64_t head = *reinterpret_cast<int64_t*>(pageOf(fiftySecond));
    // The head word is a signed distance from the page to the pool. The pool may lie below the
    // page, so both sides are compared as unsigned numbers, where the subtraction wraps the same
    // way.
    EXPECT_EQ(addressOf(pool_) - pageOf(fiftySecond), static_cast<uint64_t>(head));
    EXPECT_EQ(52u, pool_->ordinaryBlockCount);
}

TEST_F(TaggedPool, EveryRecordLeadsBackToItsPool)
{
    std::vector<void*> records;
    // The second chunk lies apart from the pool object, so these records test the head words of
    // later chunks as well.
    for (int i = 0; i < 300; ++i) {  // past the first chunk of 256
        records.push_back(pool_->allocateBlock(0x3000 + 4 * i, 0, thread_));
    }
    records.push_back(pool_->allocateSuccessorCache(thread_));
    records.push_back(pool_->allocateBorderBlock(0x7000000, 0, thread_));
    records.push_back(pool_->allocateCodeInfo(thread_));
    for (void* record : records) {
        EXPECT_EQ(pool_, TaggedMemoryPool::ownerOf(record));
        // Anywhere inside the record as well.
        EXPECT_EQ(pool_, TaggedMemoryPool::ownerOf(static_cast<uint8_t*>(record) + 60));
    }
}

TEST_F(TaggedPool, OwnerLookupSurvivesMovingThePoolMemory)
{
    BasicBlock* block = pool_->allocateBlock(0x4000, 0, thread_);
    MemorySourceChunk* chunk = pool_->memorySource()->firstChunk();
    // The block has to lie in the same mapping as the pool, or moving this chunk would leave one
    // of them behind and change their distance.
    ASSERT_LT(addressOf(block), addressOf(chunk) + chunk->mappedLength);
    // Read before the move: afterwards the old address is unmapped, and chunk can serve as a
    // number but not be followed.
    const uint64_t length = chunk->mappedLength;
    // Reserves a stretch of addresses that the fixed mremap below may replace without hitting
    // another mapping.
    void* moved = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, moved);
    void* at = mremap(chunk, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, moved);
    ASSERT_EQ(moved, at);
    const uint64_t delta = addressOf(moved) - addressOf(chunk);
    // The lookup adds a relative distance, so a block shifted by delta must give the pool shifted
    // by the same delta. An absolute pointer in the head word would still give the old address.
    EXPECT_EQ(addressOf(pool_) + delta,
              addressOf(TaggedMemoryPool::ownerOf(reinterpret_cast<void*>(addressOf(block) + delta))));
    // The memory goes back to its old place, since the pool and TearDown use the original
    // pointers.
    ASSERT_EQ(static_cast<void*>(chunk),
              mremap(moved, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, chunk));
    EXPECT_EQ(pool_, TaggedMemoryPool::ownerOf(block));
}

TEST(TaggedMemoryPoolSizeClass, ForRange)
{
    // Both limits are inclusive: a width of 0x8000 is still class 1 and 0x8001 is class 2, while
    // 0x100000 is still class 2 and 0x100001 is class 3.
    EXPECT_EQ(1u, TaggedMemoryPool::sizeClassForRange(0x1000, 0x1000 + 0x8000));
    EXPECT_EQ(2u, TaggedMemoryPool::sizeClassForRange(0x1000, 0x1000 + 0x8001));
    EXPECT_EQ(2u, TaggedMemoryPool::sizeClassForRange(0, 0x100000));
    EXPECT_EQ(3u, TaggedMemoryPool::sizeClassForRange(0, 0x100001));
    EXPECT_EQ(3u, TaggedMemoryPool::sizeClassForRange(0, 0xFFFFFFFF));
}

TEST_F(TaggedPool, SuccessorCacheComesBackFromTheFreeList)
{
    void* cache = pool_->allocateSuccessorCache(thread_);
    void* other = pool_->allocateSuccessorCache(thread_);
    // The end of the used records in the newest chunk. It must not move when a released record is
    // reused, which tells reuse apart from a new record.
    uint8_t* usedBefore = pool_->successorClass->newestChunk->lastRecord;
    pool_->release(cache, thread_);
    EXPECT_EQ(cache, pool_->allocateSuccessorCache(thread_));
    EXPECT_EQ(usedBefore, pool_->successorClass->newestChunk->lastRecord);
    EXPECT_NE(cache, other);
}

TEST_F(TaggedPool, CodeInfoClassIsMadeAtFirstUseWithItsInitialValues)
{
    BasicBlock* block = pool_->allocateBlock(0x5000, 0, thread_);
    block->allocateCodeInfo(thread_);
    ASSERT_NE(nullptr, pool_->codeInfoClass);
    BasicBlockCodeInfo* info = block->codeInfo;
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(pool_, TaggedMemoryPool::ownerOf(info));
    EXPECT_EQ(0u, info->groupCodeEntry);
    for (uint32_t entry : info->registerMap) {
        EXPECT_EQ(2046u, entry);
    }
    EXPECT_EQ(nullptr, info->ownedBuffers[0]);
    // The record takes over this buffer, and the test does not free it. After the release the slot
    // must be null.
    info->ownedBuffers[1] = malloc(32);
    block->releaseCodeInfo(thread_);
    EXPECT_EQ(nullptr, block->codeInfo);
    // The record can still be read after its release because it remains part of the pool's memory.
    EXPECT_EQ(nullptr, info->ownedBuffers[1]);
}

TEST_F(TaggedPool, FlushBlockIsMadeOnceAndEntersTheCacheFlushStub)
{
    BasicBlock* flush = pool_->getFlushBlock(thread_);
    EXPECT_EQ(flush, pool_->getFlushBlock(thread_));
    // The flush block counts as an ordinary block, and the second call must not have added
    // another.
    EXPECT_EQ(1u, pool_->ordinaryBlockCount);
    EXPECT_EQ(currentOrderEntry(glue::cacheFlushStub()), flush->getTargetCodePtr());
    EXPECT_EQ(0u, flush->subjectAddress.get());
    EXPECT_EQ(pool_, TaggedMemoryPool::ownerOf(flush));
}

TEST_F(TaggedPool, PrepareForCacheWriteRearmsEveryTrigger)
{
    BasicBlock* a = pool_->allocateBlock(0x6000, 0, thread_);
    BasicBlock* b = pool_->allocateBlock(0x6004, 0, thread_);
    // One counter partly run down and one at zero: both must return to the full threshold.
    a->setTriggerWord(3);
    b->setTriggerWord(0);
    EXPECT_EQ(1, pool_->prepareForCacheWrite());
    EXPECT_EQ(static_cast<uint32_t>(TRIGGER_THRESHOLD), a->getTriggerWord());
    EXPECT_EQ(static_cast<uint32_t>(TRIGGER_THRESHOLD), b->getTriggerWord());
}

TEST_F(TaggedPool, ResetEmptiesThePoolAndMakesAFreshFlushBlock)
{
    // With 256 records in the first chunk and 256 more per growth, 600 blocks need a third chunk,
    // so the reset has chunks to give back.
    for (int i = 0; i < 600; ++i) {
        pool_->allocateBlock(0x7000 + 4 * i, 0, thread_);
    }
    pool_->getFlushBlock(thread_);
    pool_->getBlockMap();
    // Noted before the reset so that the first block allocated afterwards can be checked to start
    // at the same page again, just behind its head word.
    const uint64_t firstRecordPage = addressOf(pool_->basicBlockClass->firstChunk->pagesStart);
    pool_->reset();
    EXPECT_EQ(nullptr, pool_->flushBlock);
    EXPECT_EQ(nullptr, pool_->blockMap);
    EXPECT_EQ(1u, pool_->memorySource()->chunkCountOfOwner());
    BasicBlock* block = pool_->allocateBlock(0x7000, 0, thread_);
    EXPECT_EQ(firstRecordPage + 8, addressOf(block));
    EXPECT_EQ(pool_, TaggedMemoryPool::ownerOf(block));
    EXPECT_NE(nullptr, pool_->getFlushBlock(thread_));
}

// A state word that lives as long as the statement.
const uint64_t* stateOf(uint64_t&& word)
{
    // The temporary bound to word dies at the end of the caller's full expression, so the pointer
    // may be passed on within that call but not kept.
    return &word;
}

// Two partitions, each with its own pool: code of `from` reaches an address of `to`.
class BorderCrossing : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        fromPool_ = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
        toPool_ = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
        // The two address ranges do not overlap, so an address at 0x5000 and above lies outside
        // this partition and inside the other.
        from_ = new Partition(0x1000, 0x1FFF, 0, fromPool_, nullptr);
        to_ = new Partition(0x5000, 0x5FFF, 0, toPool_, nullptr);
    }

    void TearDown() override
    {
        // Each partition owns its pool.
        delete from_;
        delete to_;
    }

    // Links a border block of `from` as the block-miss handler would.
    EntryBorderGuardBlock* attach(BasicBlock* border)
    {
        // A border block has two links, one to the partition that owns the target address and one
        // to its guard there. allocateGuard does not set the second one on the border block, so
        // the caller has to do it.
        border->partition = to_;
        EntryBorderGuardBlock* guard = to_->allocateGuard(border, thread_);
        border->entryBorderGuard = guard;
        return guard;
    }

    ThreadContext* thread_ = nullptr;
    TaggedMemoryPool* fromPool_ = nullptr;
    TaggedMemoryPool* toPool_ = nullptr;
    Partition* from_ = nullptr;
    Partition* to_ = nullptr;
};

TEST_F(BorderCrossing, AddressOutsideThePartitionGetsABorderBlock)
{
    BasicBlock* inside = from_->findOrCreateBlock(thread_, 0x1100, stateOf(0));
    BasicBlock* border = from_->findOrCreateBlock(thread_, 0x5010, stateOf(0));
    EXPECT_EQ(1u, fromPool_->ordinaryBlockCount);
    EXPECT_EQ(1u, fromPool_->borderBlockCount);
    EXPECT_EQ(currentOrderEntry(glue::plainBorderTrampoline()), border->getTargetCodePtr());
    // A repeated lookup must find the existing border block instead of making another.
    EXPECT_EQ(border, from_->findOrCreateBlock(thread_, 0x5010, stateOf(0)));
    EXPECT_NE(inside, border);
}

TEST_F(BorderCrossing, GuardBlockStandsForTheBorderBlockInTheOwningPool)
{
    // Byte reversal is on so that the test would notice ownerPartition being stored swapped: it is
    // read directly, whereas targetBlock is read through get().
    SwapModeScope scope(SWAP_MODE_BYTE_REVERSED);
    BasicBlock* border = from_->findOrCreateBlock(thread_, 0x5010, stateOf(0x80));
    EntryBorderGuardBlock* guard = attach(border);
    EXPECT_EQ(toPool_, TaggedMemoryPool::ownerOf(guard));
    EXPECT_EQ(border, guard->sourceBlock);
    // Host order: the trampolines copy it as it is.
    EXPECT_EQ(to_, guard->ownerPartition);
    BasicBlock* target = guard->targetBlock.get();
    // The guard's target is the block that the owning partition itself finds for the same address
    // and state, here with 0x80 set.
    EXPECT_EQ(target, to_->findOrCreateBlock(thread_, 0x5010, stateOf(0x80)));
    EXPECT_EQ(toPool_, TaggedMemoryPool::ownerOf(target));
    EXPECT_EQ(0x5010u, target->subjectAddress.get());
    EXPECT_EQ(reinterpret_cast<uint64_t>(NullTargetCodeEntries::borderGuardErrorEntry()),
              guard->getTargetCodePtr());
    EXPECT_EQ(BLOCK_TRACE, guard->flags);
    EXPECT_EQ(guard, border->entryBorderGuard.get());
}

TEST_F(BorderCrossing, GuardStateFollowsTheInitialPrecision)
{
    BasicBlock* border = from_->findOrCreateBlock(thread_, 0x5020, stateOf(0));
    const uint32_t saved = X87_PRECISION_TYPE;
    // The border block was made with state 0 and serves both guards, so the 0x80 in the first
    // guard can only come from this setting. The mask carries the same bit as the state word.
    X87_PRECISION_TYPE = 1;
    EntryBorderGuardBlock* guard80 = to_->allocateGuard(border, thread_);
    EXPECT_EQ(0x80u, guard80->stateWord);
    EXPECT_EQ(0x80u, guard80->stateMask);
    X87_PRECISION_TYPE = 0;
    EntryBorderGuardBlock* guard64 = to_->allocateGuard(border, thread_);
    EXPECT_EQ(0u, guard64->stateWord);
    EXPECT_EQ(0u, guard64->stateMask);
    X87_PRECISION_TYPE = saved;
}

TEST_F(BorderCrossing, DetachGivesTheGuardBackForReuse)
{
    BasicBlock* border = from_->findOrCreateBlock(thread_, 0x5030, stateOf(0));
    EntryBorderGuardBlock* guard = attach(border);
    border->detachFromPartition();
    EXPECT_EQ(nullptr, border->entryBorderGuard.get());
    EXPECT_EQ(nullptr, border->partition.get());
    // The guard returns to the pool it came from, the one of the target partition, and not to the
    // border block's pool.
    EXPECT_TRUE(toPool_->entryClass->isFree(reinterpret_cast<uint8_t*>(guard)));
    BasicBlock* other = from_->findOrCreateBlock(thread_, 0x5040, stateOf(0));
    // The next guard gets the same record, so the free mark alone is not what is tested: the
    // record is really on the free list.
    EXPECT_EQ(guard, attach(other));
}

TEST_F(BorderCrossing, DetachWithOneLinkDoesNothing)
{
    BasicBlock* border = from_->findOrCreateBlock(thread_, 0x5050, stateOf(0));
    EntryBorderGuardBlock* guard = to_->allocateGuard(border, thread_);
    // Sets the guard link but leaves the partition link empty. Detaching needs both, so it must
    // leave the guard in use and the link in place.
    border->entryBorderGuard = guard;
    border->detachFromPartition();
    EXPECT_EQ(guard, border->entryBorderGuard.get());
    EXPECT_FALSE(toPool_->entryClass->isFree(reinterpret_cast<uint8_t*>(guard)));
}

TEST_F(BorderCrossing, UnlinkingTheOwningPoolCutsEveryLinkIntoIt)
{
    BasicBlock* a = from_->findOrCreateBlock(thread_, 0x5060, stateOf(0));
    BasicBlock* b = from_->findOrCreateBlock(thread_, 0x5064, stateOf(0));
    EntryBorderGuardBlock* guardA = attach(a);
    EntryBorderGuardBlock* guardB = attach(b);
    // Here the pool that owns the guards is unlinked, so it has to reach the border blocks in the
    // other pool through them and clear both of their links.
    toPool_->unlinkAllBlocks();
    EXPECT_EQ(nullptr, a->entryBorderGuard.get());
    EXPECT_EQ(nullptr, b->partition.get());
    EXPECT_TRUE(toPool_->entryClass->isFree(reinterpret_cast<uint8_t*>(guardA)));
    EXPECT_TRUE(toPool_->entryClass->isFree(reinterpret_cast<uint8_t*>(guardB)));
}

TEST_F(BorderCrossing, UnlinkingTheBorderPoolGivesItsGuardsBack)
{
    BasicBlock* a = from_->findOrCreateBlock(thread_, 0x5070, stateOf(0));
    EntryBorderGuardBlock* guard = attach(a);
    // The opposite side: the pool of the border blocks is unlinked, and their guards must become
    // free in the other pool. The border count drops to zero as well.
    fromPool_->unlinkAllBlocks();
    EXPECT_EQ(0u, fromPool_->borderBlockCount);
    EXPECT_EQ(nullptr, a->entryBorderGuard.get());
    EXPECT_TRUE(toPool_->entryClass->isFree(reinterpret_cast<uint8_t*>(guard)));
}

TEST(TaggedMemoryPoolDeathTest, UnknownTagStyleIsFatal)
{
    ThreadContext* thread = testThreadContext();
    TaggedMemoryPool* pool = new (SIZE_CLASS_XSMALL, 0) TaggedMemoryPool();
    EXPECT_EXIT(
        {
            pool->successorClass->tagStyle = 2;
            for (int i = 0; i < 1000; ++i) {
                // The tag style matters when a page's head word is written, so the loop allocates
                // enough caches to need new pages. EXPECT_EXIT runs this block in a child process,
                // so the parent's pool keeps its valid style and can be deleted below.
                pool->allocateSuccessorCache(thread);
            }
        },
        ::testing::ExitedWithCode(1), "TaggedMemoryPool::placeTag:Unknown TagStyle");
    delete pool;
}

}  // namespace

namespace {

// Input and result of one allocating thread. The pool is shared, but the vector is filled by that
// thread alone and read by the main thread after the join, so it needs no lock.
struct AllocationRun {
    TaggedMemoryPool* pool;
    int thread;
    std::vector<BasicBlock*> blocks;
};

void* allocateMany(void* argument)
{
    AllocationRun* run = static_cast<AllocationRun*>(argument);
    ThreadContext* thread = testThreadContext();
    for (int i = 0; i < 700; ++i) {
        // Thread numbers start at 1 and the largest offset is 4 * 699 = 2796, far below 0x100000,
        // so the address ranges of the threads do not overlap.
        run->blocks.push_back(
            run->pool->allocateBlock(0x100000 * run->thread + 4 * i, 0, thread));
    }
    return nullptr;
}

TEST(TaggedMemoryPoolThreads, ConcurrentAllocationsHandOutDistinctRecords)
{
    testThreadContext();
    TaggedMemoryPool* pool = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
    AllocationRun runs[4];
    pthread_t threads[4];
    for (int i = 0; i < 4; ++i) {
        runs[i].pool = pool;
        runs[i].thread = i + 1;
        // No heap growth in the threads: the C library's per-thread arenas are unreliable under
        // qemu-ppc64 -cpu power5+.
        runs[i].blocks.reserve(700);
        ASSERT_EQ(0, pthread_create(&threads[i], nullptr, allocateMany, &runs[i]));
    }
    std::set<BasicBlock*> all;
    for (int i = 0; i < 4; ++i) {
        pthread_join(threads[i], nullptr);
        for (BasicBlock* block : runs[i].blocks) {
            // The insertion fails if two allocations were given the same record.
            EXPECT_TRUE(all.insert(block).second);
            EXPECT_EQ(pool, TaggedMemoryPool::ownerOf(block));
        }
    }
    // Four threads with 700 blocks each. The pool's own counter must agree, which fails if
    // concurrent increments are lost.
    EXPECT_EQ(2800u, all.size());
    EXPECT_EQ(2800u, pool->ordinaryBlockCount);
    for (int i = 0; i < 4; ++i) {
        for (size_t n = 0; n < runs[i].blocks.size(); ++n) {
            // Checked after all threads have finished: a record that another thread had also
            // initialised would now show that thread's address.
            EXPECT_EQ(static_cast<uint32_t>(0x100000 * (i + 1) + 4 * n),
                      runs[i].blocks[n]->subjectAddress.get());
        }
    }
    delete pool;
}

}  // namespace
