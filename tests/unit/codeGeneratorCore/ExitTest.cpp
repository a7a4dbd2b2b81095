// Block exits: chained exits with and without a border guard, the inline successor look-up,
// the exit through the look-up glue, and the compare-and-branch helpers.
#include "CallHarness.h"

#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"

#include <algorithm>
#include <cstring>

namespace {
bool preciseExitsForTest = false;
uint64_t lookupGlueForTest = 0;
} // namespace

namespace glue {
bool preciseChainedExits() { return preciseExitsForTest; }
GlueEntryPair lookupSuccessor() { return GlueEntryPair{lookupGlueForTest, lookupGlueForTest}; }
} // namespace glue

namespace {

ASSEMBLER_ORACLE(chainedExitWords,
                 "ld 11,0x50(3)\n cmpldi 11,0\n beq 1f\n ld 0,0x58(11)\n std 0,0x340(4)\n"
                 "ld 3,0x60(11)\n1: ld 11,8(3)\n mtctr 11\n bctr\n");
ASSEMBLER_ORACLE(preciseChainedExitWords,
                 "li 11,-256\n std 11,0x340(4)\n sync\n"
                 "ld 11,0x50(3)\n cmpldi 11,0\n beq 1f\n ld 0,0x58(11)\n std 0,0x340(4)\n sync\n"
                 "ld 3,0x60(11)\n1: ld 11,8(3)\n mtctr 11\n bctr\n");
ASSEMBLER_ORACLE(guardLinkLoad, "ld 11,0x50(3)\n");
ASSEMBLER_ORACLE(branchIfEqualHalfWord, "cmplwi 5,40000\n");
ASSEMBLER_ORACLE(branchIfEqualFar, "xoris 0,5,0x0804\n cmplwi 0,0x9860\n");
ASSEMBLER_ORACLE(lookupFromR3, "mr 5,3\n rlwinm 11,5,3,25,26\n");
ASSEMBLER_ORACLE(missCallArguments, "clrldi 5,5,32\n");
ASSEMBLER_ORACLE(lookupExitStart, "mr 11,4\n clrldi 4,7,32\n");
ASSEMBLER_ORACLE(lookupExitEnd, "mtctr 6\n mr 14,11\n bctr\n");

// Zeroed storage for a block or guard record as the pools hand them out.
template <typename Record>
Record* freshRecord(std::vector<uint64_t>& storage)
{
    storage.assign(16, 0);
    return reinterpret_cast<Record*>(storage.data());
}

// A border block as its pool initialises the flag that tells it from an ordinary block.
BasicBlock* freshBorderBlock(std::vector<uint64_t>& storage)
{
    BasicBlock* b = freshRecord<BasicBlock>(storage);
    b->secondFlags = BLOCK_BORDER;
    return b;
}

void setSubjectAddress(BasicBlock* b, uint32_t address)
{
    std::memcpy(reinterpret_cast<uint8_t*>(b) + 0x20, &address, 4); // big-endian host and code
}

class ExitTest : public CallHarnessFixture {
protected:
    void TearDown() override
    {
        preciseExitsForTest = false;
        CallHarnessFixture::TearDown();
    }
    static bool contains(const std::vector<uint32_t>& w, const std::vector<uint32_t>& part)
    {
        return std::search(w.begin(), w.end(), part.begin(), part.end()) != w.end();
    }
    // The words of a chained exit after the successor's address load.
    std::vector<uint32_t> chainedExitTail(BasicBlock* successor)
    {
        const TargetAddress from = backEnd_.getCurrentAddress();
        backEnd_.plantChainedExit(successor);
        backEnd_.S_link();
        std::vector<uint32_t> w = emittedSince(from);
        return std::vector<uint32_t>(w.end() - std::min<size_t>(w.size(), precise_ ? 13 : 9), w.end());
    }
    bool precise_ = false;
    uint64_t thread_[0x80] = {};
};

TEST_F(ExitTest, ChainedExitWordsPlainAndPrecise)
{
    std::vector<uint64_t> s;
    BasicBlock* b = freshBorderBlock(s);
    EXPECT_EQ(ORACLE_WORDS(chainedExitWords), chainedExitTail(b));
    preciseExitsForTest = precise_ = true;
    EXPECT_EQ(ORACLE_WORDS(preciseChainedExitWords), chainedExitTail(b));
}

TEST_F(ExitTest, AChainedExitWithoutAGuardEntersTheSuccessor)
{
    for (bool precise : {false, true}) {
        preciseExitsForTest = precise;
        std::vector<uint64_t> s;
        BasicBlock* successor = freshBorderBlock(s);
        thread_[0x340 / 8] = 0x5151;
        plantEntry();
        backEnd_.plantChainedExit(successor);
        successor->targetCodePtr = plantExit();
        const CallHarnessResult r = run(thread_);
        EXPECT_EQ(reinterpret_cast<uint64_t>(successor), r.r3) << precise;
        EXPECT_EQ(precise ? uint64_t(-256) : 0x5151u, thread_[0x340 / 8]) << "no partition change";
    }
}

TEST_F(ExitTest, AChainedExitThroughAGuardSwitchesPartitionAndBlock)
{
    for (bool precise : {false, true}) {
        preciseExitsForTest = precise;
        std::vector<uint64_t> s1, s2, s3;
        BasicBlock* border = freshBorderBlock(s1);
        BasicBlock* inner = freshRecord<BasicBlock>(s2);
        EntryBorderGuardBlock* guard = freshRecord<EntryBorderGuardBlock>(s3);
        guard->ownerPartition = reinterpret_cast<Partition*>(0x9900);
        std::memcpy(reinterpret_cast<uint8_t*>(guard) + 0x60, &inner, 8);
        std::memcpy(reinterpret_cast<uint8_t*>(border) + 0x50, &guard, 8);
        border->targetCodePtr = 0; // never taken: the guard's block is entered
        plantEntry();
        backEnd_.plantChainedExit(border);
        inner->targetCodePtr = plantExit();
        const CallHarnessResult r = run(thread_);
        EXPECT_EQ(reinterpret_cast<uint64_t>(inner), r.r3) << precise;
        EXPECT_EQ(0x9900u, thread_[0x340 / 8]);
    }
}

// An ordinary block record is 80 bytes: what lies at 0x50 belongs to the next record (here a
// countdown word) and must not be taken for a guard link, in either form.
TEST_F(ExitTest, AChainedExitToAnOrdinaryBlockNeverReadsPastItsRecord)
{
    ASSERT_EQ(80u, sizeof(BasicBlockCommon));
    for (bool precise : {false, true}) {
        preciseExitsForTest = precise;
        std::vector<uint64_t> s;
        BasicBlock* successor = freshRecord<BasicBlock>(s);
        s[0x50 / 8] = 0x0000138800000000ull; // the neighbour's countdown word
        thread_[0x340 / 8] = 0x5151;
        const TargetAddress from = backEnd_.getCurrentAddress();
        plantEntry();
        backEnd_.plantChainedExit(successor);
        successor->targetCodePtr = plantExit();
        const std::vector<uint32_t> w = emittedSince(from);
        EXPECT_FALSE(contains(w, ORACLE_WORDS(guardLinkLoad))) << precise;
        const CallHarnessResult r = run(thread_);
        EXPECT_EQ(reinterpret_cast<uint64_t>(successor), r.r3) << precise;
        EXPECT_EQ(0x5151u, thread_[0x340 / 8]) << "the partition stays";
    }
}

// Four ways of one set, each found without a call; the set comes from address bits 2-3.
TEST_F(ExitTest, TheInlineLookupFindsEveryWayWithoutACall)
{
    std::vector<uint64_t> cacheStorage(21, 0), current, blocks[4], missStorage;
    BasicBlock* miss = freshRecord<BasicBlock>(missStorage);
    setSubjectAddress(miss, 0xFFFFFFFF);
    for (uint32_t i = 0; i < 16; ++i)
        cacheStorage[i] = reinterpret_cast<uint64_t>(miss);
    BasicBlock* owner = freshRecord<BasicBlock>(current);
    owner->successorCache = reinterpret_cast<SuccessorCache*>(cacheStorage.data());
    const uint32_t set = 2;
    const uint32_t addresses[4] = {0x08048008, 0x08049108, 0x0804A028, 0x10000008};
    BasicBlock* ways[4];
    for (uint32_t i = 0; i < 4; ++i) {
        ways[i] = freshRecord<BasicBlock>(blocks[i]);
        setSubjectAddress(ways[i], addresses[i]);
        ASSERT_EQ(set, (addresses[i] >> 2) & 3);
        cacheStorage[4 * set + i] = reinterpret_cast<uint64_t>(ways[i]);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        plantEntry();
        backEnd_.plantLoadImmediate(7, addresses[i]);
        const TargetAddress from = backEnd_.getCurrentAddress();
        backEnd_.plantComputedSuccessorLookup(7, owner);
        const TargetAddress exitCode = plantExit();
        ways[i]->targetCodePtr = exitCode;
        (void)from;
        const CallHarnessResult r = run(thread_);
        EXPECT_EQ(reinterpret_cast<uint64_t>(ways[i]), r.r3) << "way " << i;
    }
}

TEST_F(ExitTest, ALookupFromR3MovesTheTargetToR5AndPassesItToTheHelper)
{
    std::vector<uint64_t> current, cacheStorage(21, 0);
    BasicBlock* owner = freshRecord<BasicBlock>(current);
    owner->successorCache = reinterpret_cast<SuccessorCache*>(cacheStorage.data());
    const TargetAddress from = backEnd_.getCurrentAddress();
    backEnd_.plantComputedSuccessorLookup(3, owner);
    const std::vector<uint32_t> w = emittedSince(from);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(ORACLE_WORDS(lookupFromR3), std::vector<uint32_t>(w.begin(), w.begin() + 2));
    EXPECT_TRUE(contains(w, ORACLE_WORDS(missCallArguments))) << "the helper gets r5";
    EXPECT_TRUE(contains(w, {P::mr(Gpr(4), Gpr(5))})) << "as its second argument";
}

// The glue receives the target zero-extended in r4 and the thread context in r14.
TEST_F(ExitTest, TheLookupExitReachesTheGlueWithTheContextInR14)
{
    const TargetAddress glueCode = backEnd_.getCurrentAddress();
    backEnd_.emit(P::mr(Gpr(3), Gpr(14)));
    const TargetAddress glueExit = backEnd_.getCurrentAddress();
    backEnd_.emit(P::b(0)); // patched to the harness's end below
    lookupGlueForTest = glueCode;
    plantEntry();
    backEnd_.plantLoadImmediate(7, 0xFFFFFFFF87654321ull);
    const TargetAddress from = backEnd_.getCurrentAddress();
    backEnd_.plantSuccessorLookupExit(7, 0x4242);
    const std::vector<uint32_t> w = emittedSince(from);
    EXPECT_EQ(ORACLE_WORDS(lookupExitStart), std::vector<uint32_t>(w.begin(), w.begin() + 2));
    EXPECT_EQ(ORACLE_WORDS(lookupExitEnd), std::vector<uint32_t>(w.end() - 3, w.end()));
    const TargetAddress end = plantExit();
    storeBigEndianWord(glueExit, P::b(int32_t(end - glueExit)));
    backEnd_.flushTargetCode(glueCode, 8);
    const CallHarnessResult r = run(thread_);
    EXPECT_EQ(reinterpret_cast<uint64_t>(thread_), r.r3);
    EXPECT_EQ(0x87654321u, r.r4);
}

TEST_F(ExitTest, AWideEqualityCompareTakesTheLowWordInTwoHalves)
{
    const struct {
        int64_t value;
        const std::vector<uint32_t>& words;
    } shapes[] = {{40000, ORACLE_WORDS(branchIfEqualHalfWord)}, {0x08049860, ORACLE_WORDS(branchIfEqualFar)}};
    for (const auto& shape : shapes) {
        const TargetAddress from = backEnd_.getCurrentAddress();
        const Tlabel l = backEnd_.newLabel();
        backEnd_.plantBranchIfEqual(5, shape.value, l);
        const std::vector<uint32_t> w = emittedSince(from);
        EXPECT_EQ(shape.words, std::vector<uint32_t>(w.begin(), w.begin() + shape.words.size()))
            << shape.value;
        backEnd_.defineLabel(l, 0);
        backEnd_.S_link();
    }
}

// Run: the branch is taken exactly when the register's low word is the value, whatever its
// high word holds, for every compare shape (cmpwi, cmplwi, xoris and cmplwi) and both senses.
TEST_F(ExitTest, EqualityComparesDecideOnTheLowWordOnly)
{
    const int64_t values[] = {-5, 40000, 0x08049860, int64_t(int32_t(0xFFFF0000u)), int64_t(int32_t(0x80000000u)),
                              int64_t(int32_t(0x8000FFFFu))};
    for (int64_t value : values) {
        const uint32_t word = uint32_t(value);
        const uint64_t held[] = {word, 0xFFFFFFFF00000000ull | word, 0x1234567800000000ull | word,
                                 word ^ 0x00010000u, word ^ 1u, word ^ 0x80000000u};
        for (size_t i = 0; i < sizeof held / sizeof held[0]; ++i) {
            for (bool equal : {true, false}) {
                plantEntry();
                backEnd_.plantLoadImmediate(5, held[i]);
                backEnd_.emit(P::li(Gpr(3), 0));
                const Tlabel taken = backEnd_.newLabel(), done = backEnd_.newLabel();
                if (equal)
                    backEnd_.plantBranchIfEqual(5, value, taken);
                else
                    backEnd_.plantBranchIfNotEqual(5, value, taken);
                backEnd_.plantBranchToLabel(done);
                backEnd_.defineLabel(taken, 0);
                backEnd_.emit(P::li(Gpr(3), 1));
                backEnd_.defineLabel(done, 0);
                plantExit();
                const bool same = uint32_t(held[i]) == word;
                EXPECT_EQ(uint64_t(same == equal), run(thread_).r3)
                    << std::hex << value << " " << held[i] << " " << equal;
            }
        }
    }
}

} // namespace
