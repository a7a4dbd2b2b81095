// The fixed branch site between a staging store and the load that reads it back: planted unless
// a branch already follows the last store that may write the load's bytes.
#include "BackEndTestSupport.h"

#include "codeGenerator/Tppc/StagingSeparation.h"

// What comes before the site; the load reads the single at -0x100(r12).
ASSEMBLER_ORACLE(stageStoreAlone, "stw 0,-0x100(12)");
ASSEMBLER_ORACLE(stageStoreThenBranch, "stw 0,-0x100(12)\n fcmpu 0,1,2\n bns .+8\n fmr 3,1");
ASSEMBLER_ORACLE(stageOtherSlotAfterBranch,
                 "stw 0,-0x100(12)\n bns .+8\n stw 0,-0xf8(12)\n stfd 2,0x200(12)\n std 14,-0x108(12)");
ASSEMBLER_ORACLE(stageOverlappingDoubleAfterBranch, "stw 0,-0x100(12)\n bns .+8\n stfd 1,-0x104(12)");
ASSEMBLER_ORACLE(stageSameOffsetOtherBaseAfterBranch, "stw 0,-0x100(12)\n bns .+8\n stw 0,-0x100(1)");
ASSEMBLER_ORACLE(stageUpdateFormAfterBranch, "stw 0,-0x100(12)\n bns .+8\n stwu 0,-0xf8(12)");
ASSEMBLER_ORACLE(stageIndexedStoreAfterBranch, "stw 0,-0x100(12)\n bns .+8\n stwbrx 0,0,5");
ASSEMBLER_ORACLE(stageCallAfterBranch, "stw 0,-0x100(12)\n bns .+8\n sc");
ASSEMBLER_ORACLE(stageByteInsideAfterBranch, "stw 0,-0x100(12)\n bns .+8\n stb 0,-0xfd(12)");
ASSEMBLER_ORACLE(stageHalfBelowAfterBranch, "stw 0,-0x100(12)\n bns .+8\n sth 0,-0x102(12)");
ASSEMBLER_ORACLE(stageReturnAfterStore, "stw 0,-0x100(12)\n blr");
ASSEMBLER_ORACLE(stageFixedSite, "b .+4");

namespace {

using stagingSeparation::StagedBytes;

class StagingSeparationTest : public WordBufferFixture {
protected:
    // Emits `words`, then the site for `bytes`; true when the site was planted.
    bool sitePlantedAfter(const std::vector<uint32_t>& words, const StagedBytes* bytes)
    {
        backEnd_.beginBlock(nullptr, true);
        for (uint32_t w : words)
            backEnd_.emit(w);
        backEnd_.plantFixedBranchSite(bytes);
        backEnd_.endBlock();
        std::vector<uint32_t> planted = words;
        planted.push_back(ORACLE_WORDS(stageFixedSite)[0]);
        const std::vector<uint32_t> got = emitted();
        EXPECT_TRUE(got == words || got == planted);
        return got == planted;
    }
};

constexpr StagedBytes kSingleAtMinus100{12, -0x100, 4};

struct Case {
    const char* name;
    std::vector<uint32_t> words;
    bool planted;
};

TEST_F(StagingSeparationTest, TheSiteIsLeftOutOnlyWhereABranchFollowsEveryStoreToTheLoadsBytes)
{
    const Case cases[] = {
        {"the store just before", ORACLE_WORDS(stageStoreAlone), true},
        {"a branch after the store", ORACLE_WORDS(stageStoreThenBranch), false},
        {"stores to other bytes after the branch", ORACLE_WORDS(stageOtherSlotAfterBranch), false},
        {"a double over the bytes", ORACLE_WORDS(stageOverlappingDoubleAfterBranch), true},
        {"the same offset off another base", ORACLE_WORDS(stageSameOffsetOtherBaseAfterBranch), true},
        {"an update form", ORACLE_WORDS(stageUpdateFormAfterBranch), true},
        {"an indexed store", ORACLE_WORDS(stageIndexedStoreAfterBranch), true},
        {"a system call", ORACLE_WORDS(stageCallAfterBranch), true},
        {"a byte inside the bytes", ORACLE_WORDS(stageByteInsideAfterBranch), true},
        {"a halfword just below the bytes", ORACLE_WORDS(stageHalfBelowAfterBranch), false},
        {"a return after the store", ORACLE_WORDS(stageReturnAfterStore), false},
        {"nothing in the block", {}, true},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(c.planted, sitePlantedAfter(c.words, &kSingleAtMinus100)) << c.name;
    }
}

TEST_F(StagingSeparationTest, WithoutTheLoadsBytesAnyStoreAfterTheBranchKeepsTheSite)
{
    EXPECT_TRUE(sitePlantedAfter(ORACLE_WORDS(stageOtherSlotAfterBranch), nullptr));
    SetUp();
    EXPECT_FALSE(sitePlantedAfter(ORACLE_WORDS(stageStoreThenBranch), nullptr));
}

TEST_F(StagingSeparationTest, ABranchPlaceholderSeparatesLikeABranch)
{
    const std::vector<uint32_t> store = ORACLE_WORDS(stageStoreAlone);
    backEnd_.beginBlock(nullptr, true);
    backEnd_.emit(store[0]);
    backEnd_.plantFixedBranchSite(&kSingleAtMinus100);
    const TargetAddress afterFirst = backEnd_.getCurrentAddress();
    backEnd_.plantFixedBranchSite(&kSingleAtMinus100); // a second load of the same store
    const Tlabel ahead = backEnd_.newLabel();
    backEnd_.emit(store[0]);
    backEnd_.addConditionalBranchFixup(backEnd_.getCurrentAddress(), ahead);
    backEnd_.plantConditionWord(kBranchEqual, 0);
    backEnd_.defineLabel(ahead, 0);
    backEnd_.plantFixedBranchSite(&kSingleAtMinus100);
    backEnd_.endBlock();
    EXPECT_EQ(base() + 8, afterFirst);
    // stw, b .+4, stw, beq .+4: neither later site was planted.
    EXPECT_EQ(4u, emitted().size());
}

// A planted site's label would keep a replaceable tail (a shared NaN test) for good: the tail
// is kept instead, and its own branch separates the load.
TEST_F(StagingSeparationTest, ATailBeforeTheLoadIsKeptAndItsBranchSeparates)
{
    const std::vector<uint32_t> words = ORACLE_WORDS(stageStoreThenBranch);
    backEnd_.beginBlock(nullptr, true);
    backEnd_.emit(words[0]);
    backEnd_.beginReplaceableTail();
    backEnd_.emit(words[1]);
    backEnd_.emit(words[2]);
    backEnd_.endReplaceableTail();
    backEnd_.plantFixedBranchSite(&kSingleAtMinus100);
    EXPECT_FALSE(backEnd_.takeReplaceableTail());
    backEnd_.endBlock();
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 3), emitted());
}

// The tail's branch is no separation when a store to the load's bytes follows it.
TEST_F(StagingSeparationTest, AStoreAfterTheTailStillGetsTheSite)
{
    const std::vector<uint32_t> words = ORACLE_WORDS(stageStoreThenBranch);
    const std::vector<uint32_t> store = ORACLE_WORDS(stageStoreAlone);
    backEnd_.beginBlock(nullptr, true);
    backEnd_.beginReplaceableTail();
    backEnd_.emit(words[1]);
    backEnd_.emit(words[2]);
    backEnd_.endReplaceableTail();
    backEnd_.emit(store[0]);
    backEnd_.plantFixedBranchSite(&kSingleAtMinus100);
    backEnd_.endBlock();
    const std::vector<uint32_t> expected = {words[1], words[2], store[0], ORACLE_WORDS(stageFixedSite)[0]};
    EXPECT_EQ(expected, emitted());
}

// A tail longer than the words looked back over (the test of a long row of double operations,
// run again after it) is passed over: the branch before it separates the load, no site is
// planted, and the tail stays one the next node may take back.
TEST_F(StagingSeparationTest, ALongTailIsPassedOverToTheBranchBeforeIt)
{
    const std::vector<uint32_t> words = ORACLE_WORDS(stageStoreThenBranch);
    backEnd_.beginBlock(nullptr, true);
    backEnd_.emit(words[0]);
    backEnd_.emit(words[2]);
    backEnd_.beginReplaceableTail();
    for (int i = 0; i < 40; ++i)
        backEnd_.emit(words[i % 2 ? 3 : 1]);
    backEnd_.endReplaceableTail();
    backEnd_.plantFixedBranchSite(&kSingleAtMinus100);
    EXPECT_TRUE(backEnd_.takeReplaceableTail());
    backEnd_.endBlock();
    EXPECT_EQ(std::vector<uint32_t>({words[0], words[2]}), emitted());
}

TEST_F(StagingSeparationTest, WordsTakenBackTakeTheirPlaceholderWithThem)
{
    const std::vector<uint32_t> store = ORACLE_WORDS(stageStoreAlone);
    backEnd_.beginBlock(nullptr, true);
    backEnd_.emit(store[0]);
    const TargetAddress at = backEnd_.getCurrentAddress();
    backEnd_.plantBranchToLabel(backEnd_.newLabel());
    backEnd_.setCurrentAddress(at); // the placeholder is gone
    backEnd_.plantNop();            // the same word, no branch
    backEnd_.plantFixedBranchSite(&kSingleAtMinus100);
    EXPECT_EQ(at + 8, backEnd_.getCurrentAddress());
}

} // namespace
