// Subject-code backup store: buffer layout, chunk growth by size class, the oversize refusal,
// and the check of a pool's blocks.
#include "TranslationDataTestEnvironment.h"

#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/SubjectCodeBackupStore.h"
#include "translationDataManager/common/TaggedMemoryPool.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Each test makes one pool of a given size class, takes buffers from its backup store through the
// static getBuffer, and looks at the resulting chunk through store(). The fixture holds the pool
// in pool_, so makePool must come before store(), and TearDown deletes only the pool made last.
// The tests cover how lengths are rounded, when a new chunk is started, what a refused request
// leaves behind, and which blocks the check reports.
class BackupStore : public ::testing::Test {
protected:
    void TearDown() override { delete pool_; }
    TaggedMemoryPool* makePool(uint32_t sizeClass)
    {
        pool_ = new (sizeClass, 0) TaggedMemoryPool();
        return pool_;
    }
    SubjectCodeBackupStore* store() const
    {
        return static_cast<SubjectCodeBackupStore*>(pool_->backupStore);
    }
    TaggedMemoryPool* pool_ = nullptr;
};

TEST_F(BackupStore, OneByteTakesSixteenBytesAndItsLengthWordReadsEight)
{
    makePool(SIZE_CLASS_SMALL);
    uint8_t* first = SubjectCodeBackupStore::getBuffer(pool_, 1, testThreadContext());
    uint8_t* second = SubjectCodeBackupStore::getBuffer(pool_, 9, testThreadContext());
    // The first eight bytes of a buffer hold the data length rounded up to eight: 1 reads 8 and 9
    // reads 16. With the length word itself, the first buffer spans 8 + 8 = 16 bytes, which is
    // where the second one starts.
    EXPECT_EQ(8u, *reinterpret_cast<uint64_t*>(first));
    EXPECT_EQ(16u, *reinterpret_cast<uint64_t*>(second));
    EXPECT_EQ(first + 16, second);
    // The first chunk's data starts on a host page, its record just in front.
    EXPECT_EQ(0u, reinterpret_cast<uint64_t>(first) % getpagesize());
    EXPECT_EQ(first, store()->currentChunk()->dataStart);
}

TEST_F(BackupStore, ChunkSizesFollowTheSizeClassWith36768InClassTwo)
{
    makePool(SIZE_CLASS_MEDIUM);
    ThreadContext* t = testThreadContext();
    SubjectCodeBackupStore::getBuffer(pool_, 32768 - 8, t);  // fills the first chunk exactly
    SubjectCodeBackupChunk* first = store()->currentChunk();
    EXPECT_EQ(32768u, first->dataSize);
    SubjectCodeBackupStore::getBuffer(pool_, 1, t);
    SubjectCodeBackupChunk* second = store()->currentChunk();
    EXPECT_NE(first, second);
    EXPECT_EQ(36768u, second->dataSize);
    EXPECT_EQ(first->dataStart, second->previousData);
    EXPECT_EQ(36768u, store()->growthSize);
}

TEST_F(BackupStore, ABufferLargerThanAChunkIsRefusedAndTheStoreStaysUsable)
{
    makePool(SIZE_CLASS_XSMALL);
    ThreadContext* t = testThreadContext();
    // 8185 bytes round up to 8192, and the length word brings that to 8200, more than an 8192-byte
    // chunk holds.
    EXPECT_EQ(nullptr, SubjectCodeBackupStore::getBuffer(pool_, 8192 - 7, t));
    EXPECT_EQ(0u, pool_->lock) << "the pool's lock is given back";
    uint8_t* small = SubjectCodeBackupStore::getBuffer(pool_, 1, t);
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(8u, *reinterpret_cast<uint64_t*>(small));
}

TEST_F(BackupStore, CheckBlocksNamesEveryOrdinaryBlockWithoutASavedCopy)
{
    makePool(SIZE_CLASS_SMALL);
    ThreadContext* t = testThreadContext();
    pool_->allocateBlock(0x1234, 0, t);
    pool_->allocateBlock(0x5678, 0, t);
    pool_->allocateBorderBlock(0x9999, 0, t);  // border blocks are not checked
    testing::internal::CaptureStderr();
    // Neither ordinary block was given a saved copy, and the check reports that in the same words
    // as changed code. The text goes to stderr, hence the capture around the call.
    SubjectCodeBackupStore::checkBlocks(pool_);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, text.find("Subject Code for block at 0x1234 has changed\n"));
    EXPECT_NE(std::string::npos, text.find("Subject Code for block at 0x5678 has changed\n"));
    EXPECT_EQ(std::string::npos, text.find("0x9999"));
}

}  // namespace
