// The words of the group-block short-cut sequences against the cross assembler: the short cut's
// jump, the jump through a cell (and the cell it leaves pointing after itself; an empty cell
// falls through as well), and the
// successor switch's probe of its table; for a little-endian run, the same words byte-reversed
// as the finished code holds them, and the cell and table in the order that code loads them.
#include "BackEndTestSupport.h"

#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/SuccessorShortCutTable.h"

#include <cstring>

ASSEMBLER_ORACLE(shortCutJump, "lis 11,0x1234\n ori 11,11,0x5678\n mtctr 11\n bctr");
ASSEMBLER_ORACLE(cellLoad, "ld 11,0(11)\n cmpdi 11,0\n mtctr 11\n bnectr");
ASSEMBLER_ORACLE(switchRowOffset, "rlwinm 0,7,4,22,25");
ASSEMBLER_ORACLE(switchRowOffsetR31, "rlwinm 0,31,4,22,25");
// The four probes of a row held in r11 for the address in r7; beq/bne on cr0 with fixed
// displacements past the probes (the end of the sequence) or to the next probe.
ASSEMBLER_ORACLE(switchProbes,
                 "add 11,11,0\n"
                 ".irp way,0,1,2,3\n"
                 " lwz 0,16*\\way(11)\n cmpwi 0,0\n beq .+(36*(4-\\way)-8)\n cmplw 0,7\n"
                 " bne .+20\n isync\n ld 11,16*\\way+8(11)\n mtctr 11\n bctr\n"
                 ".endr");

namespace {

class ShortCutEncodingTest : public WordBufferFixture {
protected:
    void SetUp() override
    {
        WordBufferFixture::SetUp();
        std::memset(block_, 0, sizeof block_);
        info_.initialise();
        blockRecord()->codeInfo = &info_;
    }
    void TearDown() override
    {
        info_.freeOwnedBuffers();
        WordBufferFixture::TearDown();
    }
    BasicBlock* blockRecord() { return reinterpret_cast<BasicBlock*>(block_); }
    // The words a load of `value` into r11 takes, from the back end itself.
    std::vector<uint32_t> loadWords(uint64_t value)
    {
        std::vector<uint32_t> words(8, 0);
        TargetCodeBuffer scratch;
        const TargetAddress at = reinterpret_cast<TargetAddress>(words.data());
        scratch.init(at, at + words.size() * 4);
        BackEnd other;
        other.installCodeBuffer(&scratch);
        other.plantLoadImmediate(11, value);
        words.resize((scratch.cursor() - at) / 4);
        return words;
    }

    uint64_t block_[16];
    BasicBlockCodeInfo info_;
};

TEST_F(ShortCutEncodingTest, TheShortCutLoadsItsTargetAndJumps)
{
    backEnd_.plantGroupBlockShortCut(0x12345678);
    EXPECT_EQ(ORACLE_WORDS(shortCutJump), emitted());
}

TEST_F(ShortCutEncodingTest, TheJumpThroughACellLeavesTheCellPointingJustAfterIt)
{
    backEnd_.beginBlock(nullptr, true);
    uint64_t* cell = info_.shortCutCell(false);
    const TargetAddress from = backEnd_.getCurrentAddress();
    backEnd_.plantJumpThroughCell(reinterpret_cast<TargetAddress>(cell), ~0ull);
    const TargetAddress after = backEnd_.getCurrentAddress();
    backEnd_.plantNop();
    backEnd_.endBlock();
    ASSERT_TRUE(buffer_.ok());
    std::vector<uint32_t> expected = loadWords(reinterpret_cast<uint64_t>(cell));
    const std::vector<uint32_t> jump = ORACLE_WORDS(cellLoad);
    expected.insert(expected.end(), jump.begin(), jump.end());
    const std::vector<uint32_t> words = emittedSince(from);
    EXPECT_EQ(expected, std::vector<uint32_t>(words.begin(), words.begin() + (after - from) / 4));
    EXPECT_EQ(after, *cell);
    EXPECT_EQ(0u, *info_.shortCutCell(true)); // the other exit's cell is left alone
}

TEST_F(ShortCutEncodingTest, TheSwitchProbesTheRowOfItsTargetInTheBlocksTable)
{
    struct Row {
        TRegID target;
        const uint32_t* rowOffset;
    } rows[] = {{7, switchRowOffset}, {31, switchRowOffsetR31}};
    for (const Row& row : rows) {
        const TargetAddress from = backEnd_.getCurrentAddress();
        ASSERT_TRUE(backEnd_.plantSuccessorSwitch(blockRecord(), row.target));
        const std::vector<uint32_t> words = emittedSince(from);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(row.rowOffset[0], words[0]);
        if (row.target != 7)
            continue;
        const void* table = info_.ownedBuffers[BasicBlockCodeInfo::kSuccessorTable];
        ASSERT_NE(nullptr, table);
        std::vector<uint32_t> expected = loadWords(reinterpret_cast<uint64_t>(table));
        const std::vector<uint32_t> probes = ORACLE_WORDS(switchProbes);
        expected.insert(expected.end(), probes.begin(), probes.end());
        EXPECT_EQ(expected, std::vector<uint32_t>(words.begin() + 1, words.end()));
        EXPECT_EQ(4u * BackEnd::kSwitchProbeWords + 1, probes.size());
    }
    // One table per block, whatever the number of switches planted.
    EXPECT_NE(nullptr, info_.ownedBuffers[BasicBlockCodeInfo::kFirstExitMap]);
}

// Generated code running little-endian: this host cannot run it, so each sequence is planted,
// finished as the code stores finish little-endian code, and read back word by word reversed.
class LittleEndianShortCutTest : public ShortCutEncodingTest {
protected:
    void SetUp() override
    {
        ShortCutEncodingTest::SetUp();
        codeGenerationLittleEndian = 1;
        savedSwapMode_ = swapMode;
        swapMode = SWAP_MODE_BYTE_REVERSED;
    }
    void TearDown() override
    {
        swapMode = savedSwapMode_;
        codeGenerationLittleEndian = 0;
        ShortCutEncodingTest::TearDown();
    }
    // The words from `from` to the cursor once finished, each read back in little-endian order.
    std::vector<uint32_t> finishedWordsSince(TargetAddress from)
    {
        const TargetAddress to = backEnd_.getCurrentAddress();
        backEnd_.reverseTargetCode(from, to);
        std::vector<uint32_t> words = emittedSince(from);
        for (uint32_t& w : words)
            w = reverseBytes(w);
        return words;
    }

    uint32_t savedSwapMode_ = SWAP_MODE_HOST_ORDER;
};

TEST_F(LittleEndianShortCutTest, TheShortCutIsItsWordsReversed)
{
    backEnd_.plantGroupBlockShortCut(0x12345678);
    EXPECT_EQ(ORACLE_WORDS(shortCutJump), finishedWordsSince(base()));
}

TEST_F(LittleEndianShortCutTest, TheJumpThroughACellIsItsWordsReversedAndTheCellIsReversedToo)
{
    backEnd_.beginBlock(nullptr, true);
    uint64_t* cell = info_.shortCutCell(true);
    const TargetAddress from = backEnd_.getCurrentAddress();
    backEnd_.plantJumpThroughCell(reinterpret_cast<TargetAddress>(cell), ~0ull);
    const TargetAddress after = backEnd_.getCurrentAddress();
    backEnd_.endBlock();
    ASSERT_TRUE(buffer_.ok());
    std::vector<uint32_t> expected = loadWords(reinterpret_cast<uint64_t>(cell));
    const std::vector<uint32_t> jump = ORACLE_WORDS(cellLoad);
    expected.insert(expected.end(), jump.begin(), jump.end());
    backEnd_.reverseTargetCode(from, after);
    std::vector<uint32_t> words = emittedSince(from);
    words.resize((after - from) / 4);
    for (uint32_t& w : words)
        w = reverseBytes(w);
    EXPECT_EQ(expected, words);
    // The little-endian ld of the cell reads the address just after the jump.
    EXPECT_EQ(reverseBytes(uint64_t(after)), *cell);
}

TEST_F(LittleEndianShortCutTest, TheSwitchIsItsWordsReversedAndItsTableHoldsReversedEntries)
{
    const TargetAddress from = backEnd_.getCurrentAddress();
    ASSERT_TRUE(backEnd_.plantSuccessorSwitch(blockRecord(), 7));
    const std::vector<uint32_t> words = finishedWordsSince(from);
    auto* table = static_cast<SuccessorShortCutTable*>(
        info_.ownedBuffers[BasicBlockCodeInfo::kSuccessorTable]);
    ASSERT_NE(nullptr, table);
    std::vector<uint32_t> expected = ORACLE_WORDS(switchRowOffset);
    const std::vector<uint32_t> load = loadWords(reinterpret_cast<uint64_t>(table));
    const std::vector<uint32_t> probes = ORACLE_WORDS(switchProbes);
    expected.insert(expected.end(), load.begin(), load.end());
    expected.insert(expected.end(), probes.begin(), probes.end());
    EXPECT_EQ(expected, words);
    // lwz and ld of a little-endian run read the key and the short cut as entered.
    table->clear();
    const uint32_t address = 0x08048010;
    const uint64_t shortCut = 0x0000123456789ab0ull;
    ASSERT_TRUE(table->enter(address, shortCut));
    const SuccessorShortCutTable::Entry& way =
        table->rows[SuccessorShortCutTable::rowOf(address)][0];
    EXPECT_EQ(reverseBytes(address), way.subjectAddress);
    EXPECT_EQ(reverseBytes(shortCut), way.shortCut);
    EXPECT_EQ(shortCut, table->find(address));
}

TEST_F(ShortCutEncodingTest, ABlockWithoutCodeInformationHasNoSwitch)
{
    blockRecord()->codeInfo = nullptr;
    EXPECT_FALSE(backEnd_.plantSuccessorSwitch(blockRecord(), 7));
    EXPECT_FALSE(backEnd_.plantSuccessorSwitch(nullptr, 7));
    EXPECT_EQ(base(), backEnd_.getCurrentAddress());
}

}  // namespace
