// Successor caches (set choice, victims, refills through the thread's partition, the lookups
// generated code calls) and the state-word refresh and printing they rely on.
#include "TranslationDataTestEnvironment.h"

#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/SubjectStateWord.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/TaggedMemoryPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <sstream>
#include <string.h>

namespace {

// Drives successor lookups against a private partition and cache, and then the state-word refresh
// that the lookups with mode depend on. The fixture puts its own partition into the thread
// context, because a lookup that misses in the cache gets its block through that pointer. The
// refresh tests build on the same fixture: they write registers, choose a refresh kind in the
// input word and compare the resulting bits. The thread's partition pointer and the pseudo-random
// word outlive a test, so both are saved and put back.
class SuccessorLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        // The context may already have a register block from an earlier test, so one is allocated
        // only when it is missing.
        if (thread_->registerBlock == nullptr) {
            thread_->allocateRegisterBlock();
        }
        partition_ = new Partition(0x1000, 0xFFFF, 0,
                                   new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool(), nullptr);
        savedPartition_ = thread_->cachedPartition;
        thread_->cachedPartition = partition_;
        // The cache is a record in the partition's pool, so it has no release of its own in
        // TearDown.
        cache_ = partition_->pool->allocateBlockLinkRecord(thread_);
        savedWord_ = pseudoRandomWord;
    }
    void TearDown() override
    {
        // The context must stop pointing at the test partition before that partition is deleted.
        thread_->cachedPartition = savedPartition_;
        delete partition_;
        pseudoRandomWord = savedWord_;
    }

    ThreadContext* thread_ = nullptr;
    Partition* partition_ = nullptr;
    Partition* savedPartition_ = nullptr;
    SuccessorCache* cache_ = nullptr;
    uint32_t savedWord_ = 0;
};

TEST_F(SuccessorLookup, ANewCacheIsEmptyWithTheInitialPrecisionBit)
{
    for (uint32_t i = 0; i < SuccessorCache::kSetSlots; ++i) {
        EXPECT_EQ(getMissBlock(), cache_->setSlot(i));
    }
    for (uint32_t i = 0; i < SuccessorCache::kVictimSlots; ++i) {
        EXPECT_EQ(getMissBlock(), cache_->victimSlot(i));
    }
    EXPECT_EQ(initialPrecisionStateBit(), cache_->stateWord);
}

TEST_F(SuccessorLookup, TargetsSharingSetZeroFillItThenSpillIntoTheVictims)
{
    BasicBlock* blocks[5];
    for (int i = 0; i < 4; ++i) {
        // Addresses 0x10 apart fall into the same set, so the four blocks take its ways 0 to 3 in
        // order of arrival.
        blocks[i] = findSuccessorFromTargetCode(thread_, 0x1000 + 0x10 * i, cache_);
        EXPECT_EQ(blocks[i], cache_->setSlot(i));
    }
    // The way to evict comes from the pseudo-random word, so a known start makes the choice
    // predictable. The fifth target then takes way 2, and the block it displaces moves to victim
    // slot 2.
    pseudoRandomWord = kPseudoRandomStart;  // next way: 2
    blocks[4] = findSuccessorFromTargetCode(thread_, 0x1040, cache_);
    EXPECT_EQ(blocks[4], cache_->setSlot(2));
    EXPECT_EQ(blocks[2], cache_->victimSlot(2));
    // From the victim slot the block swaps back into the set (next way: 0).
    EXPECT_EQ(blocks[2], findSuccessorFromTargetCode(thread_, 0x1020, cache_));
    EXPECT_EQ(blocks[2], cache_->setSlot(0));
    // The swap reuses the victim slot just emptied: blocks[2] leaves victim slot 2 for way 0, and
    // blocks[0], which was in way 0, takes its place there.
    EXPECT_EQ(blocks[0], cache_->victimSlot(2));
}

TEST_F(SuccessorLookup, AHitInTheSetNeedsNoPartitionAndChangesNothing)
{
    BasicBlock* block = findSuccessorFromTargetCode(thread_, 0x2004, cache_);
    // The copy is taken after the first lookup has filled the cache, so the comparison covers the
    // second lookup alone.
    uint8_t before[sizeof(SuccessorCache)];
    memcpy(before, cache_, sizeof before);
    thread_->cachedPartition = nullptr;  // a partition lookup would crash
    EXPECT_EQ(block, findSuccessorFromTargetCode(thread_, 0x2004, cache_));
    EXPECT_EQ(0, memcmp(before, cache_, sizeof before));
    // Still zero after the hit: the lookup has not left the thread marked as being in the
    // translator.
    EXPECT_EQ(0, thread_->inTranslator);
}

TEST_F(SuccessorLookup, WithModeABlockOfAnotherStateIsNotReturned)
{
    // Overwrites the whole state word, including the initial precision bit. Refresh kind 2 makes
    // the lookup take the direction bit from REG_DF at the time of the call instead of from the
    // cached word.
    cache_->stateWord = 2ull << stateword::kRefreshShift;  // refresh the direction flag
    stateword::writeRegister(thread_, REG_DF, 0);
    BasicBlock* clear = findSuccessorWithModeFromTargetCode(thread_, 0x3000, cache_);
    EXPECT_EQ(0u, clear->stateWord & stateword::kDirection);
    stateword::writeRegister(thread_, REG_DF, 1);
    // The cache already holds a block for 0x3000, but with the direction bit clear. Matching the
    // address alone would return that one, so the lookup must compare the state as well and find
    // or make a second block.
    BasicBlock* set = findSuccessorWithModeFromTargetCode(thread_, 0x3000, cache_);
    EXPECT_NE(clear, set);
    EXPECT_EQ(stateword::kDirection, set->stateWord & stateword::kDirection);
    // With DF unchanged, both blocks for 0x3000 have been looked up, and the one whose state fits
    // must come back.
    EXPECT_EQ(set, findSuccessorWithModeFromTargetCode(thread_, 0x3000, cache_));
}

TEST_F(SuccessorLookup, ConcurrentLookupsOfOneCacheAlwaysAnswerTheRightAddress)
{
    // Lives on this function's stack, which is sound because all threads are joined before the
    // function returns. The lambda captures nothing, since pthread_create needs a plain function
    // pointer, and gets this struct through its argument.
    struct Shared {
        Partition* partition;
        SuccessorCache* cache;
        std::atomic<int> wrong;
    } shared{partition_, cache_, {0}};
    const int kThreads = 4;
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        pthread_create(&threads[i], nullptr, [](void* raw) -> void* {
            Shared* s = static_cast<Shared*>(raw);
            // Each thread works with a context of its own, so the threads share the cache and the
            // partition but not their registers or flags.
            ThreadContext* t = threadManager->getCurrentContext(true);
            t->cachedPartition = s->partition;
            for (uint32_t k = 0; k < 400; ++k) {
                // Twelve targets over four sets: ways and victims change hands constantly.
                const SubjectAddress target = 0x4000 + 4 * (k % 12);
                BasicBlock* block = findSuccessorFromTargetCode(t, target, s->cache);
                // Two threads filling the same slots must not make a lookup return a block for
                // some other address. Wrong answers are counted atomically and judged once, after
                // the joins.
                if (block->subjectAddress.get() != target) {
                    s->wrong.fetch_add(1);
                }
            }
            // The partition belongs to the fixture, so the context gives up its pointer before it
            // is removed.
            t->cachedPartition = nullptr;
            threadManager->removeContext(t);
            return nullptr;
        }, &shared);
    }
    for (int i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], nullptr);
    }
    EXPECT_EQ(0, shared.wrong.load());
}

// ---- State word refresh ----

class StateWordRefresh : public SuccessorLookup {
protected:
    // Runs one refresh with separate input and output words. The kind sits in the refresh bits of
    // the input, and the remaining inputs are whatever the test has put into the thread's
    // registers.
    uint64_t refresh(uint64_t word)
    {
        uint64_t out = 0;
        refreshStateWord(&out, &word, thread_);
        return out;
    }
    void setDouble(uint32_t physical, uint64_t bits)
    {
        // A physical register takes four elements of the register block, so register 5 starts at
        // REG_FP0 + 20. The double goes in as raw bits, which keeps NaN patterns intact.
        memcpy(&thread_->registerBlock[REG_FP0 + 4 * physical], &bits, sizeof bits);
    }
    void setExtended(uint32_t physical, uint64_t significand, uint16_t signExponent)
    {
        // The 80-bit value is laid out as eight bytes of significand followed by two bytes of sign
        // and exponent, each in host order.
        uint8_t* slot = reinterpret_cast<uint8_t*>(&thread_->registerBlock[REG_FP0 + 4 * physical]);
        memcpy(slot, &significand, 8);
        memcpy(slot + 8, &signExponent, 2);
    }
};

// FSINCOS and FPTAN of a NaN push a NaN, which is a value in use like any other.
TEST_F(StateWordRefresh, NewTopInDoublePrecisionIsValidEvenWhenNaN)
{
    stateword::writeRegister(thread_, REG_TEMP1, 5);
    setDouble(5, 0x3FF0000000000000ull);  // 1.0
    uint64_t word = refresh(0);
    EXPECT_EQ(5u, (word >> stateword::kTopShift) & 7);
    // Bits 24 to 31 hold one validity bit per physical register. With kind 0 the new top comes
    // from REG_TEMP1, so top 5 must set bit 29 and no other bit of the mask.
    EXPECT_EQ(1ull << (24 + 5), word & (0xFFull << 24));
    setDouble(5, 0x7FF8000000000000ull);  // quiet NaN
    EXPECT_EQ(1ull << (24 + 5), refresh(0) & (0xFFull << 24));
}

TEST_F(StateWordRefresh, NewTopInExtendedPrecisionCountsInfinityAndNaN)
{
    stateword::writeRegister(thread_, REG_TEMP1, 2);
    setExtended(2, 0x8000000000000000ull, 0x7FFF);  // infinity
    // kPrecision80 in the input makes the refresh read the register as an extended value. Top 2
    // gives bit 24 + 2 = 26.
    EXPECT_EQ(1ull << 26, refresh(stateword::kPrecision80) & (0xFFull << 24));
    setExtended(2, 0xC000000000000000ull, 0x7FFF);  // NaN
    EXPECT_EQ(1ull << 26, refresh(stateword::kPrecision80) & (0xFFull << 24));
}

TEST_F(StateWordRefresh, TagWordGivesTheValidityMask)
{
    const uint64_t kind1 = 1ull << stateword::kRefreshShift;
    stateword::writeRegister(thread_, REG_FP_STACK_TOP, 3);
    stateword::writeRegister(thread_, REG_FPSF, 1);
    // The x87 tag word has two bits per register and 11 means empty, so 0xFFFF marks all eight as
    // empty. The input word claims that all eight are valid, which shows that the mask is replaced
    // and not merged.
    stateword::writeRegister(thread_, REG_FPTAG, 0xFFFF);
    uint64_t word = refresh(kind1 | (0xFFull << 24));
    EXPECT_EQ(0u, word & (0xFFull << 24));
    EXPECT_EQ(3u, (word >> stateword::kTopShift) & 7);
    EXPECT_EQ(stateword::kStackFault, word & stateword::kStackFault);
    EXPECT_EQ(0u, word & stateword::kRefreshMask) << "the kind is cleared";
    stateword::writeRegister(thread_, REG_FPTAG, 0x0000);
    EXPECT_EQ(0xFFull << 24, refresh(kind1) & (0xFFull << 24));
}

TEST_F(StateWordRefresh, SegmentLoadsSetOrClearTheirSelectorBits)
{
    const uint64_t kind3 = 3ull << stateword::kRefreshShift;
    // For kind 3, REG_TEMP1 names the segment register that was loaded, and the selector is read
    // from that register itself.
    stateword::writeRegister(thread_, REG_TEMP1, REG_CS);
    stateword::writeRegister(thread_, REG_TEMP2, 0);
    stateword::writeRegister(thread_, REG_CS, 0x1B);
    uint64_t word = refresh(kind3);
    EXPECT_EQ(stateword::kSelectorCS | stateword::kCode16,
              word & (stateword::kSelectorCS | stateword::kCode16));
    stateword::writeRegister(thread_, REG_CS, 0x23);
    stateword::writeRegister(thread_, REG_CS_BASE, 0x1234);
    // The input carries both bits from the load before, so the refresh has to clear them and not
    // merely leave them unset. It also zeroes the CS base, which was set to 0x1234 just above for
    // this purpose.
    word = refresh(kind3 | stateword::kSelectorCS | stateword::kCode16);
    EXPECT_EQ(0u, word & (stateword::kSelectorCS | stateword::kCode16));
    EXPECT_EQ(0u, stateword::readRegister(thread_, REG_CS_BASE));
    stateword::writeRegister(thread_, REG_TEMP1, REG_DS);
    stateword::writeRegister(thread_, REG_DS, 0x33);
    // The mask covers bits 46 to 49, one for each data segment, and a DS load with selector 0x33
    // must set bit 49 alone.
    EXPECT_EQ(1ull << 49, refresh(kind3) & (0xFull << 46));
    EXPECT_EQ(0u, refresh(kind3) & stateword::kCheckedAccess) << "no rule installed, nothing checked";
    // The front end's descriptor rule decides which segments are checked; this one checks the
    // null selector and 0x33.
    stateword::setSegmentCheckRule(
        [](ThreadContext*, uint32_t selector) { return (selector & 0xFFFC) == 0 || selector == 0x33; });
    // Compares the whole word, so this also shows that the refresh kind itself is gone from the
    // result.
    EXPECT_EQ((1ull << 49) | stateword::kCheckedDs, refresh(kind3));
    stateword::writeRegister(thread_, REG_DS, 0x2B);
    EXPECT_EQ(0u, refresh(kind3 | (1ull << 49) | stateword::kCheckedDs)) << "flat again";
    stateword::writeRegister(thread_, REG_TEMP1, REG_ES);
    stateword::writeRegister(thread_, REG_ES, 0);
    // Selector 0 satisfies the rule through its first half. Masking with 0xFFFC drops the two
    // privilege bits, so 0 to 3 all count as null.
    EXPECT_EQ((1ull << 46) | stateword::kCheckedEs, refresh(kind3));
    stateword::writeRegister(thread_, REG_TEMP1, REG_SS);
    stateword::writeRegister(thread_, REG_TEMP2, 1);
    stateword::writeRegister(thread_, REG_SS, 0x33);
    EXPECT_EQ(stateword::kSelectorSS | stateword::kCheckedSs, refresh(kind3));
    stateword::writeRegister(thread_, REG_SS, 0x2B);
    EXPECT_EQ(0u, refresh(kind3 | stateword::kSelectorSS | stateword::kCheckedSs));
    // FS has its base added always: a load only decides whether its accesses are checked.
    stateword::writeRegister(thread_, REG_TEMP1, REG_FS);
    stateword::writeRegister(thread_, REG_FS, 0);
    // Bit 46 goes in set and must come out set: unlike the DS load above, an FS load leaves the
    // selector bits alone.
    EXPECT_EQ((1ull << 46) | stateword::kCheckedFs, refresh(kind3 | (1ull << 46)))
        << "a null selector is checked";
    stateword::writeRegister(thread_, REG_FS, 0x2B);
    EXPECT_EQ(1ull << 46, refresh(kind3 | (1ull << 46) | stateword::kCheckedFs))
        << "a segment the rule passes is not";
    // The rule is global, so it is taken out again; otherwise later tests would see checked
    // segments.
    stateword::setSegmentCheckRule(nullptr);
}

TEST(StateWordPrinting, ClearModeBitsPrintF64C32S32InThatOrder)
{
    std::ostringstream text;
    // Bit 34 prints as y, and the validity mask 0xAB from bits 24 to 31 prints in hex.
    text << SubjectExecutionState(0x1ull << 34 | 0xABull << 24, 0);
    EXPECT_EQ("0 0 0 0 0 y 0 ab 0 0 f64 0 0 0 0 0 c32 s32", text.str());
    std::ostringstream modes;
    // 0x83 sets bits 7, 1 and 0, which turn f64, c32 and s32 into f80, c16 and s16. With bit 34
    // clear the y becomes n.
    modes << SubjectExecutionState(0x83, 0);
    EXPECT_EQ("0 0 0 0 0 n 0 0 0 0 f80 0 0 0 0 0 c16 s16", modes.str());
}

}  // namespace
