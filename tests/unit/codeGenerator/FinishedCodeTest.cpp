// Finished code: byte reversal around unreversed regions and the marker, cache-line spans.
#include "BackEndTestSupport.h"

#include "codeGenerator/Tppc/BackEndNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/TargetCodeCommitHooks.h"

namespace {

// Checks the last steps on emitted code: reversing its words for little-endian runs, choosing a
// direct branch word, and flushing it from the caches. Tests emit big-endian words, bracket some
// with beginUnreversedRegion and endUnreversedRegion, then call reverseTargetCode over the range,
// which uses up the recorded regions. The same operations are also reached through
// targetCodeCommitHooks. Reversal depends on the global endianness flag, which this fixture turns
// on and off around each test.
class ReverseTargetCodeTest : public WordBufferFixture {
protected:
    void SetUp() override
    {
        WordBufferFixture::SetUp();
        codeGenerationLittleEndian = 1;
    }
    void TearDown() override
    {
        codeGenerationLittleEndian = 0;
        WordBufferFixture::TearDown();
    }
    void emitAll(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            backEnd_.emit(w);
    }
};

TEST_F(ReverseTargetCodeTest, TheCodeStoresReachTheBackEndFromTheStart)
{
    // Filled while the program started, before any test ran.
    ASSERT_NE(targetCodeCommitHooks.reverseTargetCode, nullptr);
    ASSERT_NE(targetCodeCommitHooks.flushTargetCode, nullptr);
    emitAll({0x38600005, kEndOfBlockMarker, 0x11223344});
    targetCodeCommitHooks.reverseTargetCode(base(), backEnd_.getCurrentAddress());
    EXPECT_EQ((std::vector<uint32_t>{0x05006038, kEndOfBlockMarker, 0x11223344}), emitted());
    targetCodeCommitHooks.flushTargetCode(base(), 12);
}

TEST(DirectBranchWord, ABranchWithinReachElseNone)
{
    ASSERT_NE(targetCodeCommitHooks.directBranchWord, nullptr);
    const TargetAddress site = 0x9000100000;
    // A zero word means no direct branch is possible; it cannot be mistaken for one, since even a
    // branch to itself is 0x48000000. The word is that opcode with the distance's low 26 bits, so
    // -4 gives 0x4bfffffc.
    struct Row {
        int64_t distance;
        uint32_t word; // from the cross assembler: b .+distance
    };
    const Row rows[] = {
        {0, 0x48000000},
        {8, 0x48000008},
        {-4, 0x4bfffffc},
        {0x1fffffc, 0x49fffffc},   // the farthest forward
        {-0x2000000, 0x4a000000},  // the farthest back
        {0x2000000, 0},            // out of reach
        {-0x2000004, 0},
        {0x10000000000, 0},        // another code area altogether
        {2, 0},                    // not an instruction address
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        EXPECT_EQ(row.word, targetCodeCommitHooks.directBranchWord(site, site + row.distance));
    }
}

// The marker keeps its own byte order too, so it can still be recognised after the reversal.
TEST_F(ReverseTargetCodeTest, WordsAreReversedUpToTheMarkerAndNotBeyond)
{
    emitAll({0x38600005, 0x4E800020, kEndOfBlockMarker, 0x11223344});
    backEnd_.reverseTargetCode(base(), backEnd_.getCurrentAddress());
    EXPECT_EQ((std::vector<uint32_t>{0x05006038, 0x2000804E, kEndOfBlockMarker, 0x11223344}),
              emitted());
}

TEST_F(ReverseTargetCodeTest, UnreversedRegionsStayBigEndian)
{
    // The two regions split the code into three reversed stretches of one word each; the last one
    // ends at the marker.
    emitAll({0x11111112});
    backEnd_.beginUnreversedRegion();
    emitAll({0x22222223, 0x33333344});
    backEnd_.endUnreversedRegion();
    emitAll({0x44444455});
    backEnd_.beginUnreversedRegion();
    emitAll({0x55555566});
    backEnd_.endUnreversedRegion();
    emitAll({0x66666677, kEndOfBlockMarker, 0x01020304});
    backEnd_.reverseTargetCode(base(), backEnd_.getCurrentAddress());
    EXPECT_EQ((std::vector<uint32_t>{0x12111111, 0x22222223, 0x33333344, 0x55444444, 0x55555566,
                                     0x77666666, kEndOfBlockMarker, 0x01020304}),
              emitted());
    // The records are used up: a second pass reverses everything again.
    backEnd_.reverseTargetCode(base(), base() + 8);
    // Word 0 returns to its original value, while word 1, kept by its region the first time, is
    // now swapped: 0x22222223 becomes 0x23222222.
    EXPECT_EQ(0x11111112u, emitted()[0]);
    EXPECT_EQ(0x23222222u, emitted()[1]);
}

// 0xBB follows the marker and stays as it is, but reversal starts afresh after the region, so 0xDD
// is swapped.
TEST_F(ReverseTargetCodeTest, AMarkerBeforeARegionStopsOnlyThatStretch)
{
    emitAll({0x000000AA, kEndOfBlockMarker, 0x000000BB});
    backEnd_.beginUnreversedRegion();
    emitAll({0x000000CC});
    backEnd_.endUnreversedRegion();
    emitAll({0x000000DD});
    backEnd_.reverseTargetCode(base(), backEnd_.getCurrentAddress());
    EXPECT_EQ((std::vector<uint32_t>{0xAA000000, kEndOfBlockMarker, 0x000000BB, 0x000000CC,
                                     0xDD000000}),
              emitted());
}

TEST_F(ReverseTargetCodeTest, BigEndianRunsKeepTheWords)
{
    // Overrides the fixture's setting; with the flag off even a recorded, empty region makes no
    // difference.
    codeGenerationLittleEndian = 0;
    emitAll({0x38600005});
    backEnd_.beginUnreversedRegion();
    backEnd_.endUnreversedRegion();
    backEnd_.reverseTargetCode(base(), backEnd_.getCurrentAddress());
    EXPECT_EQ(std::vector<uint32_t>{0x38600005}, emitted());
}

// A region without an end gives no point at which to resume, so reversal exits instead of
// guessing.
TEST_F(ReverseTargetCodeTest, AnOpenRegionIsFatal)
{
    EXPECT_EXIT(
        {
            emitAll({1});
            backEnd_.beginUnreversedRegion();
            emitAll({2});
            backEnd_.reverseTargetCode(base(), backEnd_.getCurrentAddress());
        },
        ::testing::ExitedWithCode(1), "Mis-matched unreversed region defined");
}

TEST_F(ReverseTargetCodeTest, InstallingABufferDropsPendingRegions)
{
    // Left open on purpose: if installing the buffer did not drop it, the reversal below would
    // exit as in the previous test.
    backEnd_.beginUnreversedRegion();
    backEnd_.installCodeBuffer(&buffer_);
    emitAll({0x000000AA});
    backEnd_.reverseTargetCode(base(), backEnd_.getCurrentAddress());
    EXPECT_EQ(std::vector<uint32_t>{0xAA000000}, emitted());
}

// Lines are 32 bytes. 8 bytes from 0x101C touch the lines at 0x1000 and 0x1020; 64 bytes from
// 0x1004 end at 0x1043 and so touch three. An empty range touches none, whatever its start.
TEST(FlushTargetCode, CacheLineSpans)
{
    struct Case {
        TargetAddress start;
        uint64_t length;
        TargetAddress first;
        uint64_t count;
    } cases[] = {
        {0x1000, 0, 0x1000, 0},  {0x101C, 4, 0x1000, 1},  {0x101C, 8, 0x1000, 2},
        {0x1000, 32, 0x1000, 1}, {0x1000, 33, 0x1000, 2}, {0x1004, 64, 0x1000, 3},
    };
    for (const Case& c : cases) {
        CacheLineSpan span = BackEnd::cacheLinesOf(c.start, c.length);
        EXPECT_EQ(c.count, span.count) << std::hex << c.start << "+" << c.length;
        if (c.count) {
            EXPECT_EQ(c.first, span.first);
        }
    }
}

class FlushRunTest : public GeneratedCodeFixture {};

TEST_F(FlushRunTest, RewrittenCodeRunsAfterAFlush)
{
    backEnd_.plantLoadImmediate(3, 1);
    backEnd_.emit(PpcInstructions::blr());
    FunctionDescriptor d = finish(codeBase());
    // The first version has to run before the rewrite, so that its instructions may already be in
    // the instruction cache.
    ASSERT_EQ(1, callableFrom<long (*)()>(&d)());
    backEnd_.setCurrentAddress(codeBase());
    backEnd_.plantLoadImmediate(3, 2);
    // Four bytes suffice because only the load is replaced; the blr behind it and the descriptor's
    // entry address are unchanged.
    backEnd_.flushTargetCode(codeBase(), 4);
    EXPECT_EQ(2, callableFrom<long (*)()>(&d)());
}

} // namespace
