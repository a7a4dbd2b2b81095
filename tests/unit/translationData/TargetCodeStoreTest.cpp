// Permanent code stores: buffers over the free space, commits that run, region growth, the
// target-code region list, placement of code on pages of its own, and the fatal operations.
#include "translationDataManager/common/TargetCodeStorePermanent.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeRegionList.h"

#include "TestCode.h"
#include "TranslationDataTestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives permanent code stores over a real MemorySource and, in several tests, runs what they
// commit. The usual path is newStore, then commitWords, which obtains a buffer, emits words and
// returns the address of the committed code; that address is called, read back or looked up in the
// store and in TargetCodeRegionList. The list outlives a single test, so tests that count its
// entries compare against a count taken beforehand. The last test gets its stores from a
// TaggedMemoryPool and leaves their destruction to it.
uint64_t addressOf(const void* p)
{
    return reinterpret_cast<uint64_t>(p);
}

class CodeStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Called for its side effect: the thread's context exists before the source and stores are
        // used.
        testThreadContext();
        // GetParam is an ordinary virtual function here, so a derived fixture changes the size
        // class of the source that every store of the test draws on.
        source_ = MemorySource::create(sizeof(MemorySource), GetParam(), 0);
        source_->init();
    }

    void TearDown() override
    {
        // As a pool does: the regions leave the region list before their memory goes.
        for (TargetCodeStorePermanent* store : stores_) {
            // Ended by an explicit destructor call, not delete, because the memory belongs to
            // source_. A test that destroys a store itself must first take it out of stores_, or
            // it is destroyed twice.
            store->~TargetCodeStorePermanent();
        }
        source_->destroyChunks();
    }

    TargetCodeStorePermanent* newStore(bool groupCode)
    {
        stores_.push_back(TargetCodeStorePermanent::create(source_, groupCode));
        return stores_.back();
    }

    virtual uint32_t GetParam() const { return SIZE_CLASS_SMALL; }

    // Writes `words` through a freshly obtained buffer and commits them.
    uint64_t commitWords(TargetCodeStorePermanent* store, const uint32_t* words, size_t count)
    {
        // No other buffer may be outstanding, since obtaining a second one ends the process.
        // Overflow is not checked here, so callers pass only short blocks.
        TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
        for (size_t i = 0; i < count; ++i) {
            buffer->emit(words[i]);
        }
        return store->commitTargetCode();
    }

    MemorySource* source_ = nullptr;
    std::vector<TargetCodeStorePermanent*> stores_;
};

class XSmallCodeStore : public CodeStore {
protected:
    uint32_t GetParam() const override { return SIZE_CLASS_XSMALL; }
};

TEST_F(CodeStore, RegionSizesComeFromTheSizeClass)
{
    struct Row {
        uint32_t sizeClass;
        uint64_t bbFirst, bbFurther, gbFirst, gbFurther;
    };
    // The first pair of sizes is for groupCode false, the second for true. Class 3 without group
    // code, for example, starts with 0x80000 (512 KB) and grows by 0x200000 (2 MB), while class 2
    // uses 0x40000 throughout.
    const Row rows[] = {
        {0, 0x1000, 0x2000, 0x2000, 0x2000},
        {1, 0x10000, 0x20000, 0x10000, 0x20000},
        {2, 0x40000, 0x40000, 0x40000, 0x40000},
        {3, 0x80000, 0x200000, 0x40000, 0x80000},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.bbFirst, TargetCodeStorePermanent::firstRegionSize(row.sizeClass, false));
        EXPECT_EQ(row.bbFurther, TargetCodeStorePermanent::furtherRegionSize(row.sizeClass, false));
        EXPECT_EQ(row.gbFirst, TargetCodeStorePermanent::firstRegionSize(row.sizeClass, true));
        EXPECT_EQ(row.gbFurther, TargetCodeStorePermanent::furtherRegionSize(row.sizeClass, true));
    }
}

TEST_F(CodeStore, CommittedCodeRunsAndReturnsItsValue)
{
    TargetCodeStorePermanent* store = newStore(false);
    const uint64_t first =
        commitWords(store, testCodeReturn42, testCodeReturn42End - testCodeReturn42);
    const uint64_t second =
        commitWords(store, testCodeReturn7, testCodeReturn7End - testCodeReturn7);
    // Each block is two words, 8 bytes, but starts on a multiple of 16, so at least 8 unused bytes
    // separate the two.
    EXPECT_EQ(0u, first % 16);
    EXPECT_EQ(0u, second % 16);
    EXPECT_GT(second, first);
    EXPECT_EQ(42, callGeneratedCode(first));
    EXPECT_EQ(7, callGeneratedCode(second));
    // Big-endian execution: the committed words are those written.
    EXPECT_EQ(testCodeReturn42[0], reinterpret_cast<const uint32_t*>(first)[0]);
    EXPECT_TRUE(store->containsTargetAddress(first));
    // Starts as the opposite of the expected answer, so the check below passes only if contains
    // really writes it.
    bool groupCode = true;
    EXPECT_TRUE(TargetCodeRegionList::contains(first, &groupCode));
    EXPECT_FALSE(groupCode);
}

TEST_F(CodeStore, LittleEndianExecutionReversesTheCommittedWords)
{
    TargetCodeStorePermanent* store = newStore(true);
    // Both switches are global. They are set only around the commit and cleared before the
    // expectations, so that later tests do not inherit them.
    runLittleEndian = 1;
    codeGenerationLittleEndian = 1;
    const uint64_t code =
        commitWords(store, testCodeReturn42, testCodeReturn42End - testCodeReturn42);
    codeGenerationLittleEndian = 0;
    runLittleEndian = 0;
    // The words are compared, not called, because this process could not run them reversed: li
    // 3,42 is 0x3860002A and is stored as 0x2A006038.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(code);
    EXPECT_EQ(__builtin_bswap32(testCodeReturn42[0]), words[0]);
    EXPECT_EQ(__builtin_bswap32(testCodeReturn42[1]), words[1]);
    bool groupCode = false;
    EXPECT_TRUE(TargetCodeRegionList::contains(code, &groupCode));
    EXPECT_TRUE(groupCode);
}

TEST_F(CodeStore, TheStoreOnlyGrows)
{
    TargetCodeStorePermanent* store = newStore(false);
    uint64_t used = store->usedSpace();
    for (int i = 0; i < 5; ++i) {
        commitWords(store, testCodeReturn7, 2);
        EXPECT_GT(store->usedSpace(), used);
        used = store->usedSpace();
    }
    EXPECT_FALSE(store->checkSpace());
    const uint64_t next = store->nextCodeAddress();
    // Read again after nextCodeAddress, which can itself add a region, so that the comparison
    // below measures releaseCodeAt alone.
    used = store->usedSpace();
    store->releaseCodeAt(next);
    EXPECT_EQ(used, store->usedSpace());
}

TEST_F(CodeStore, CodeLiesOnPagesOfItsOwn)
{
    TargetCodeStorePermanent* store = newStore(false);
    for (uint32_t i = 0; i < 3; ++i) {
        // A region without code cannot be closed, so each further region needs a commit in the one
        // before it.
        if (i > 0) {
            commitWords(store, testCodeReturn7, 2);
            ASSERT_TRUE(store->closeCurrentRegion());
        }
        TargetCodeRegion* record = store->region(i);
        MemoryRegion* region = record->region();
        const uint64_t codeStart = addressOf(region) + record->codeStartOffset();
        // The header, whose used count every commit changes, is not on a code page ...
        EXPECT_EQ(0u, codeStart % 4096);
        // With the page alignment checked above, this puts the whole header on pages before the
        // first code page.
        EXPECT_LT(addressOf(region) + sizeof(MemoryRegion), codeStart);
        // ... and the region ends on a page boundary, so the next record starts on a fresh one.
        EXPECT_EQ(0u, (addressOf(region) + region->size) % 4096);
    }
}

TEST_F(XSmallCodeStore, FirstNextCodeAddressOfASmallFirstRegionAddsARegion)
{
    TargetCodeStorePermanent* store = newStore(false);
    EXPECT_EQ(1u, store->regionCount());
    EXPECT_EQ(4096u, store->remainingSpace());
    // The 4096 bytes left are not enough for this call, so it adds a region and returns an address
    // in that one, which has 8192 bytes free.
    const uint64_t next = store->nextCodeAddress();
    EXPECT_EQ(2u, store->regionCount());
    EXPECT_TRUE(store->region(1)->contains(next));
    EXPECT_EQ(8192u, store->remainingSpace());
}

TEST_F(XSmallCodeStore, EleventhRegionDoublesTheRegionArray)
{
    TargetCodeStorePermanent* store = newStore(false);
    EXPECT_EQ(10u, store->arrayCapacity());
    // Ten regions fill the initial array exactly, so the capacity must still be 10 after the loop;
    // the next one takes it to 20.
    while (store->regionCount() < 10) {
        commitWords(store, testCodeReturn7, 2);
        ASSERT_TRUE(store->closeCurrentRegion());
    }
    EXPECT_EQ(10u, store->arrayCapacity());
    commitWords(store, testCodeReturn7, 2);
    ASSERT_TRUE(store->closeCurrentRegion());
    EXPECT_EQ(11u, store->regionCount());
    EXPECT_EQ(20u, store->arrayCapacity());
    // Growing the array must keep the earlier entries reachable as well as the new one.
    for (uint32_t i = 0; i < 11; ++i) {
        EXPECT_NE(nullptr, store->region(i));
    }
}

TEST_F(CodeStore, ClosingARegionWithoutCodeAddsNothing)
{
    TargetCodeStorePermanent* store = newStore(false);
    EXPECT_FALSE(store->closeCurrentRegion());
    EXPECT_EQ(1u, store->regionCount());
    commitWords(store, testCodeReturn7, 2);
    EXPECT_TRUE(store->closeCurrentRegion());
    EXPECT_EQ(2u, store->regionCount());
    // The region just added is empty again, so a second close is refused and empty regions cannot
    // pile up.
    EXPECT_FALSE(store->closeCurrentRegion());
}

TEST_F(CodeStore, ContainsTheFirstByteButNotTheByteAfterTheEnd)
{
    TargetCodeStorePermanent* store = newStore(false);
    MemoryRegion* region = store->region(0)->region();
    const uint64_t start = addressOf(region);
    EXPECT_TRUE(store->containsTargetAddress(start));
    // The range is half open and starts at the region's header, not at its first code: start and
    // start + size - 1 are inside, start + size is not.
    EXPECT_TRUE(store->containsTargetAddress(start + region->size - 1));
    EXPECT_FALSE(store->containsTargetAddress(start + region->size));
    EXPECT_FALSE(store->containsTargetAddress(start - 1));
}

TEST_F(CodeStore, DestroyedStoreLeavesTheRegionList)
{
    const uint32_t before = TargetCodeRegionList::count();
    TargetCodeStorePermanent* store = newStore(false);
    commitWords(store, testCodeReturn7, 2);
    store->closeCurrentRegion();
    // One entry for the first region and one for the region that closing it added.
    EXPECT_EQ(before + 2, TargetCodeRegionList::count());
    const uint64_t code = addressOf(store->region(0)->region());
    // Keeps TearDown from destroying the store a second time; the vector holds plain pointers, so
    // the local one stays usable.
    stores_.clear();
    store->~TargetCodeStorePermanent();
    EXPECT_EQ(before, TargetCodeRegionList::count());
    EXPECT_FALSE(TargetCodeRegionList::contains(code, nullptr));
}

TEST_F(CodeStore, OverflowedBufferIsAbandonedAndTheBlockRetriedInANewRegion)
{
    TargetCodeStorePermanent* store = newStore(false);
    commitWords(store, testCodeReturn7, 2);
    TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
    const uint64_t room = store->remainingSpace();
    // The inclusive bound emits one word more than fits: 64 bytes of room would take 16 words, and
    // the loop would write 17. Overflow does not end the process; it only makes ok() false.
    for (uint64_t i = 0; i <= room / 4; ++i) {
        buffer->emit(0x60000000u);
    }
    EXPECT_FALSE(buffer->ok());
    // Succeeds because the block committed at the start lies in this region. The buffer is still
    // outstanding and must be abandoned before the retry, or obtaining the next one would be
    // fatal.
    ASSERT_TRUE(store->closeCurrentRegion());
    store->abandonTargetCodeBuffer();
    const uint64_t code =
        commitWords(store, testCodeReturn42, testCodeReturn42End - testCodeReturn42);
    EXPECT_TRUE(store->region(1)->contains(code));
    EXPECT_EQ(42, callGeneratedCode(code));
}

TEST_F(CodeStore, FatalOperations)
{
    TargetCodeStorePermanent* store = newStore(false);
    // EXPECT_EXIT runs its statement in a child process, so nothing done there reaches this store,
    // and each case below starts with no buffer obtained.
    EXPECT_EXIT(store->flush(), ::testing::ExitedWithCode(1),
                "TargetCodeStorePermanent::flush:Operation not supported");
    EXPECT_EXIT(store->commitTargetCode(), ::testing::ExitedWithCode(1),
                "Attempt to commit target code with invalid target code buffer");
    EXPECT_EXIT(
        {
            store->obtainTargetCodeBuffer();
            store->obtainTargetCodeBuffer();
        },
        ::testing::ExitedWithCode(1), "Target code buffer already in use");
    // nextCodeAddress comes first because it may add a region and change the remaining space; the
    // commit then asks for 16 bytes more than is left.
    EXPECT_EXIT(
        {
            store->nextCodeAddress();
            store->commitTargetCode(store->remainingSpace() + 16);
        },
        ::testing::ExitedWithCode(1), "Target code store full: tried to allocate 0x");
}

}  // namespace

namespace {

TEST(PoolCodeStores, MadeAtFirstNeedAndUnlistedWithTheirPool)
{
    testThreadContext();
    const uint32_t before = TargetCodeRegionList::count();
    TaggedMemoryPool* pool = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
    TargetCodeStorePermanent* basic = TargetCodeStorePermanent::forPool(pool, false);
    // A second request with the same flag must return the store already made, not another.
    EXPECT_EQ(basic, TargetCodeStorePermanent::forPool(pool, false));
    TargetCodeStorePermanent* group = TargetCodeStorePermanent::forPool(pool, true);
    EXPECT_NE(basic, group);
    EXPECT_TRUE(group->holdsGroupCode());
    // Each of the two stores lists its first region as soon as it is made, before any commit.
    EXPECT_EQ(before + 2, TargetCodeRegionList::count());
    // Deleting the pool must also end its stores, so no destructor is called here as the fixture
    // does.
    delete pool;
    EXPECT_EQ(before, TargetCodeRegionList::count());
}

}  // namespace
