// Block maps: buckets, chains, entry arrays that never run out, and the block walk.
#include "translationDataManager/common/BlockMap.h"

#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/TaggedMemoryPool.h"

#include "TranslationDataTestEnvironment.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Each test gets a fresh small pool and the block map that the pool makes, and deleting the pool
// is the only cleanup. findOrInsert returns the slot for a subject address, which is null when
// new, and the test stores its block there. The walk keeps its position inside the map: firstBlock
// starts it, nextBlock moves it on until null, and hasCurrentBlock tells whether it stands on a
// block.
class BlockMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        pool_ = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
        map_ = pool_->getBlockMap();
    }

    void TearDown() override { delete pool_; }

    ThreadContext* thread_ = nullptr;
    TaggedMemoryPool* pool_ = nullptr;
    BlockMap* map_ = nullptr;
};

TEST_F(BlockMapTest, MadeOnceWithTheConfiguredBucketCount)
{
    EXPECT_EQ(map_, pool_->getBlockMap());
    EXPECT_EQ(4999u, map_->bucketCount);
    EXPECT_EQ(0u, map_->getEntryCount());
    EXPECT_EQ(nullptr, map_->firstBlock());
    EXPECT_FALSE(map_->hasCurrentBlock());
}

TEST_F(BlockMapTest, AddressesFourTimesTheBucketCountApartShareABucket)
{
    const SubjectAddress a = 0x08048000;
    // 4 * 4999 = 19996 bytes further on is one full turn through the buckets, so both addresses
    // land in the same one.
    const SubjectAddress b = a + 4 * 4999;
    ASSERT_EQ(map_->bucketOf(a), map_->bucketOf(b));
    BasicBlock** slotA = map_->findOrInsert(a);
    EXPECT_EQ(nullptr, *slotA);
    BasicBlock** slotB = map_->findOrInsert(b);
    EXPECT_NE(slotA, slotB);
    // New entries go to the end of the chain: a stays the head and b follows it. Asking for a
    // again returns its old slot and leaves the count at 2.
    BlockMap::Entry* head = map_->buckets[map_->bucketOf(a)];
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(a, head->subjectAddress);
    ASSERT_NE(nullptr, head->next);
    EXPECT_EQ(b, head->next->subjectAddress);
    EXPECT_EQ(slotA, map_->findOrInsert(a));
    EXPECT_EQ(2u, map_->getEntryCount());
}

TEST_F(BlockMapTest, LastEntryOfAnArrayIsTakenOnlyAfterTheNextArrayExists)
{
    for (SubjectAddress i = 0; i < 1999; ++i) {
        map_->findOrInsert(i * 4);
    }
    EXPECT_EQ(1u, map_->entryPool().arrayCount());
    // This is the 2000th entry and takes the last place of the first array, so the second array is
    // made at once and the free list is not left empty. In the same way the 4000th entry brings
    // the third array, which still has room at 4500.
    map_->findOrInsert(1999 * 4);
    EXPECT_EQ(2u, map_->entryPool().arrayCount());
    EXPECT_NE(nullptr, map_->entryPool().freeList);
    for (SubjectAddress i = 2000; i < 4500; ++i) {
        map_->findOrInsert(i * 4);
    }
    EXPECT_EQ(3u, map_->entryPool().arrayCount());
    EXPECT_EQ(4500u, map_->getEntryCount());
}

TEST_F(BlockMapTest, WalkReturnsChainedBlocksRightAfterTheFirst)
{
    BasicBlock* first = pool_->allocateBlock(0x1000, 0, thread_);
    BasicBlock* second = pool_->allocateBlock(0x1000, 1, thread_);
    // Only the first block is put in the map; the second, with the same address but another state,
    // can be reached only through this link.
    first->nextSameAddress = second;
    *map_->findOrInsert(0x1000) = first;
    BasicBlock* other = pool_->allocateBlock(0x2000, 0, thread_);
    *map_->findOrInsert(0x2000) = other;

    std::vector<BasicBlock*> walked;
    for (BasicBlock* block = map_->firstBlock(); block; block = map_->nextBlock()) {
        walked.push_back(block);
        EXPECT_TRUE(map_->hasCurrentBlock());
    }
    EXPECT_FALSE(map_->hasCurrentBlock());
    ASSERT_EQ(3u, walked.size());
    // The set comparison leaves the order between different addresses open. Only the chained block
    // has a fixed place, directly after the first.
    EXPECT_EQ(std::set<BasicBlock*>({first, second, other}),
              std::set<BasicBlock*>(walked.begin(), walked.end()));
    for (size_t i = 0; i < walked.size(); ++i) {
        if (walked[i] == first) {
            ASSERT_LT(i + 1, walked.size());
            EXPECT_EQ(second, walked[i + 1]);
        }
    }
}

}  // namespace
