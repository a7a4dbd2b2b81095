// Direct links: exits recorded per successor, patched to follow the successor's code pointer
// (past the load of r3 into code that does not read it, at the jump into code that does), put
// back when the pointer leaves reach, forgotten with their pool, restored before a cache write;
// and linked exits that run.
#include "translationDataManager/common/BlockLinkTable.h"

#include "codeGenerator/Tppc/PpcInstructions.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeStorePermanent.h"

#include "TestCode.h"
#include "TranslationDataTestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef PpcInstructions P;
const Gpr r0(0), r3(3), r11(11);
typedef BlockLinkTable::LinkedAt LinkedAt;

uint64_t addressOf(const void* p)
{
    return reinterpret_cast<uint64_t>(p);
}

class BlockLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = testThreadContext();
        pool_ = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
        other_ = new (SIZE_CLASS_SMALL, 0) TaggedMemoryPool();
        store_ = TargetCodeStorePermanent::forPool(pool_, false);
        target_ = pool_->allocateBlock(0x8049000, 0, thread_);
        sitesBefore_ = BlockLinkTable::siteCount();
    }

    void TearDown() override
    {
        BlockLinkTable::discardNotedSites();
        delete other_;
        delete pool_;
        // Every site of the pools went with them.
        EXPECT_EQ(sitesBefore_, BlockLinkTable::siteCount());
    }

    // Commits `words` into the pool's code store and returns their address.
    uint64_t commit(const std::vector<uint32_t>& words)
    {
        TargetCodeBuffer* buffer = store_->obtainTargetCodeBuffer();
        for (uint32_t w : words)
            buffer->emit(w);
        return store_->commitTargetCode();
    }

    // An exit to `block` as generated code leaves: r3 := block, then the jump through its code
    // pointer. Noted for linking; committed with the exits noted.
    uint64_t commitExitTo(BasicBlockCommon* block)
    {
        const uint64_t b = addressOf(block);
        const std::vector<uint32_t> words = {
            P::lis(r3, int32_t(int16_t(b >> 48))),
            P::ori(r3, r3, uint32_t(b >> 32) & 0xFFFF),
            P::sldi(r3, r3, 32),
            P::oris(r3, r3, uint32_t(b >> 16) & 0xFFFF),
            P::ori(r3, r3, uint32_t(b) & 0xFFFF),
            P::ld(r11, 8, r3),
            P::mtctr(r11),
            P::bctr(),
        };
        TargetCodeBuffer* buffer = store_->obtainTargetCodeBuffer();
        const TargetAddress start = buffer->cursor();
        for (size_t i = 0; i < words.size(); ++i) {
            if (i == kSiteIndex)
                BlockLinkTable::noteExitSite(block, start, buffer->cursor());
            buffer->emit(words[i]);
        }
        const uint64_t size = buffer->cursor() - start;
        const uint64_t code = store_->commitTargetCode();
        BlockLinkTable::commitNotedSites(code, code + size, pool_);
        return code;
    }

    static uint32_t siteWord(uint64_t exit) { return reinterpret_cast<const uint32_t*>(exit)[kSiteIndex]; }
    static uint32_t loadWord(uint64_t exit) { return reinterpret_cast<const uint32_t*>(exit)[0]; }
    static uint64_t siteOf(uint64_t exit) { return exit + 4 * kSiteIndex; }

    static constexpr size_t kSiteIndex = 5;
    ThreadContext* thread_ = nullptr;
    TaggedMemoryPool* pool_ = nullptr;
    TaggedMemoryPool* other_ = nullptr;
    TargetCodeStorePermanent* store_ = nullptr;
    BasicBlock* target_ = nullptr;
    size_t sitesBefore_ = 0;
};

std::vector<uint32_t> wordsOf(const uint32_t* begin, const uint32_t* end)
{
    return std::vector<uint32_t>(begin, end);
}

TEST_F(BlockLinks, AnExitFollowsTheCodePointerOfItsSuccessor)
{
    // Group code (r3 unread), and code that counts down in its block first as a basic block's
    // does (r3 read, here the block's trigger word).
    const uint64_t group = commit(wordsOf(testCodeReturn42, testCodeReturn42End));
    const uint64_t counting = commit({P::lwz(r0, 0, r3), P::li(r3, 7), P::blr()});
    // Not translated yet: the pointer leads to the entry glue, out of a branch's reach.
    const uint64_t exit = commitExitTo(target_);
    const uint32_t loadOriginal = loadWord(exit);
    EXPECT_EQ(sitesBefore_ + 1, BlockLinkTable::siteCount());
    EXPECT_EQ(BlockLinkTable::kJumpThroughPointerWord, siteWord(exit));
    EXPECT_EQ(LinkedAt::kNowhere, BlockLinkTable::linkedAt(siteOf(exit)));

    struct Step {
        const char* what;
        uint64_t code;   // the pointer stored
        LinkedAt at;     // where the exit branches from afterwards
        long result;     // what the exit then runs into
    };
    const uint64_t glue = currentOrderEntry(glue::blockEntry());
    const Step steps[] = {
        {"group code", group, LinkedAt::kLoad, 42},
        {"retranslated as a basic block", counting, LinkedAt::kJump, 7},
        {"invalidated", glue, LinkedAt::kNowhere, 0},
        {"a basic block again", counting, LinkedAt::kJump, 7},
        {"group code again", group, LinkedAt::kLoad, 42},
        {"invalidated from group code", glue, LinkedAt::kNowhere, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        target_->setAddressOfTargetCode(step.code);
        EXPECT_EQ(step.at, BlockLinkTable::linkedAt(siteOf(exit)));
        switch (step.at) {
        case LinkedAt::kLoad:
            EXPECT_EQ(P::b(int32_t(int64_t(step.code - exit))), loadWord(exit));
            // A thread already past the load still reaches the code.
            EXPECT_EQ(P::b(int32_t(int64_t(step.code - siteOf(exit)))), siteWord(exit));
            break;
        case LinkedAt::kJump:
            EXPECT_EQ(loadOriginal, loadWord(exit));
            EXPECT_EQ(P::b(int32_t(int64_t(step.code - siteOf(exit)))), siteWord(exit));
            break;
        case LinkedAt::kNowhere:
            EXPECT_EQ(loadOriginal, loadWord(exit));
            EXPECT_EQ(BlockLinkTable::kJumpThroughPointerWord, siteWord(exit));
            break;
        }
        if (step.at != LinkedAt::kNowhere) {
            EXPECT_EQ(step.result, callGeneratedCode(exit));
        }
    }
}

TEST_F(BlockLinks, OnlyCommittedPlainJumpsIntoTheSamePoolBecomeSites)
{
    const uint64_t code = commit(wordsOf(testCodeReturn42, testCodeReturn42End));
    target_->setAddressOfTargetCode(code);
    BasicBlock* foreign = other_->allocateBlock(0x8049100, 0, thread_);
    foreign->setAddressOfTargetCode(code);
    struct Row {
        const char* what;
        BasicBlockCommon* block;
        bool discardFirst;
        bool recorded;
    };
    const Row rows[] = {
        {"a block of this pool", target_, false, true},
        {"a block of another pool", foreign, false, false},
        {"an attempt thrown away", target_, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = BlockLinkTable::siteCount();
        TargetCodeBuffer* buffer = store_->obtainTargetCodeBuffer();
        const TargetAddress start = buffer->cursor();
        buffer->emit(P::li(r3, 0));
        BlockLinkTable::noteExitSite(row.block, start, buffer->cursor());
        buffer->emit(BlockLinkTable::kJumpThroughPointerWord);
        buffer->emit(P::mtctr(r11));
        buffer->emit(P::bctr());
        if (row.discardFirst)
            BlockLinkTable::discardNotedSites();
        const uint64_t size = buffer->cursor() - start;
        const uint64_t committed = store_->commitTargetCode();
        BlockLinkTable::commitNotedSites(committed, committed + size, pool_);
        EXPECT_EQ(before + (row.recorded ? 1 : 0), BlockLinkTable::siteCount());
        EXPECT_EQ(row.recorded, BlockLinkTable::isLinked(committed + 4));
    }
    // An exit outside the committed code, or whose jump holds another word (a reversed run), is
    // not taken.
    TargetCodeBuffer* buffer = store_->obtainTargetCodeBuffer();
    const TargetAddress start = buffer->cursor();
    buffer->emit(P::li(r3, 0));
    BlockLinkTable::noteExitSite(target_, start, start + 4);
    buffer->emit(P::nop());
    BlockLinkTable::noteExitSite(target_, start, start + 0x10000);
    const uint64_t committed = store_->commitTargetCode();
    const size_t before = BlockLinkTable::siteCount();
    BlockLinkTable::commitNotedSites(committed, committed + 8, pool_);
    EXPECT_EQ(before, BlockLinkTable::siteCount());
    EXPECT_EQ(P::nop(), reinterpret_cast<const uint32_t*>(committed)[1]);
}

TEST_F(BlockLinks, ACacheWriteFindsEveryExitJumpingThroughThePointer)
{
    const uint64_t code = commit(wordsOf(testCodeReturn42, testCodeReturn42End));
    target_->setAddressOfTargetCode(code);
    const uint64_t exit = commitExitTo(target_);
    const uint32_t loadOriginal = P::lis(r3, int32_t(int16_t(addressOf(target_) >> 48)));
    ASSERT_EQ(LinkedAt::kLoad, BlockLinkTable::linkedAt(siteOf(exit)));
    const size_t linked = BlockLinkTable::linkedCount();
    other_->prepareForCacheWrite();
    EXPECT_TRUE(BlockLinkTable::isLinked(siteOf(exit)));
    pool_->prepareForCacheWrite();
    EXPECT_FALSE(BlockLinkTable::isLinked(siteOf(exit)));
    EXPECT_EQ(linked - 1, BlockLinkTable::linkedCount());
    EXPECT_EQ(loadOriginal, loadWord(exit));
    EXPECT_EQ(BlockLinkTable::kJumpThroughPointerWord, siteWord(exit));
}

TEST_F(BlockLinks, APoolResetForgetsItsSitesWithoutWritingThem)
{
    const uint64_t code = commit(wordsOf(testCodeReturn42, testCodeReturn42End));
    target_->setAddressOfTargetCode(code);
    commitExitTo(target_);
    commitExitTo(target_);
    EXPECT_EQ(sitesBefore_ + 2, BlockLinkTable::siteCount());
    pool_->reset();
    EXPECT_EQ(sitesBefore_, BlockLinkTable::siteCount());
    // The block record's memory is the pool's again: a store into it reaches no site.
    BasicBlock* fresh = pool_->allocateBlock(0x8049000, 0, thread_);
    fresh->setAddressOfTargetCode(currentOrderEntry(glue::blockEntry()));
    EXPECT_EQ(sitesBefore_, BlockLinkTable::siteCount());
}

TEST_F(BlockLinks, SwitchedOffNoExitIsRecorded)
{
    const uint64_t code = commit(wordsOf(testCodeReturn42, testCodeReturn42End));
    target_->setAddressOfTargetCode(code);
    DIRECT_BLOCK_LINKS = false;
    const uint64_t exit = commitExitTo(target_);
    DIRECT_BLOCK_LINKS = true;
    EXPECT_EQ(sitesBefore_, BlockLinkTable::siteCount());
    EXPECT_EQ(BlockLinkTable::kJumpThroughPointerWord, siteWord(exit));
}

} // namespace
