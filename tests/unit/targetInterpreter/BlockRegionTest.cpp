// Region data behind a block's code: the bytes written for plain and group blocks, and the map
// that finds a block from an address inside its code.
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/exceptions/common/GroupBlockMemberList.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "targetInterpreter/BlockRegionMap.h"
#include "targetInterpreter/FaultAnalysisHooks.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TargetCodeBuffer.h"
#include "translationDataManager/common/TargetCodeRegionList.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <vector>

namespace {

// One mapping of this size holds code and region data together; its end is also the limit given to
// the code buffer.
constexpr size_t kStoreSize = 4096;
constexpr uint32_t kNop = 0x60000000;

// Appends the word most significant byte first, whatever the host's order: 0xDEADBEEF becomes DE
// AD BE EF, by shifts of 24, 16, 8 and 0.
void putWord(std::vector<uint8_t>& bytes, uint32_t word)
{
    for (int k = 0; k < 4; ++k)
        bytes.push_back(uint8_t(word >> (24 - 8 * k)));
}

void putDoubleword(std::vector<uint8_t>& bytes, uint64_t value)
{
    putWord(bytes, uint32_t(value >> 32));
    putWord(bytes, uint32_t(value));
}

// Gives each test its own page registered as generated code, with region recording on. Tests lay
// out a block through writeBlock, compare the raw bytes after the end word, then load a
// BlockRegionMap from the code address and query it.
class BlockRegionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installFaultAnalysisHooks();
        void* at = mmap(nullptr, kStoreSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
        ASSERT_NE(at, MAP_FAILED);
        store_ = reinterpret_cast<uint64_t>(at);
        TargetCodeRegionList::add(false, store_, store_ + kStoreSize);
        rectificationSettings.recordBlockRegions = true;
        // No BasicBlock constructor runs on this storage, so a block's fields are zero until a
        // test sets them.
        memset(blocks_, 0, sizeof blocks_);
    }
    void TearDown() override
    {
        // These settings are globals that outlive the fixture, so they are put back here for the
        // next test.
        rectificationSettings.recordBlockRegions = false;
        swapMode = SWAP_MODE_HOST_ORDER;
        // The range leaves the list before the unmapping, so that the list never names memory that
        // is gone.
        TargetCodeRegionList::remove(store_);
        munmap(reinterpret_cast<void*>(store_), kStoreSize);
    }

    // `words` instructions from `start`, the end-of-code word, then the region data.
    TargetCodeBuffer writeBlock(uint64_t start, uint32_t words, BasicBlock* block,
                                GroupBlockMemberList* members)
    {
        // The buffer is returned so that its cursor marks the end of the region data. With 6 words
        // the end word lies at start + 24 and the data begins at start + 28.
        TargetCodeBuffer buffer;
        buffer.init(start, store_ + kStoreSize);
        for (uint32_t k = 0; k < words; ++k)
            buffer.emit(kNop);
        buffer.emit(BlockRegionMap::kEndOfCode);
        TargetCodeFaultMapper::writeBlockRegionData(&buffer, block, members);
        return buffer;
    }
    std::vector<uint8_t> bytesBetween(uint64_t from, uint64_t to) const
    {
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(from),
                                    reinterpret_cast<const uint8_t*>(to));
    }
    BasicBlock* block(int k) { return reinterpret_cast<BasicBlock*>(&blocks_[k]); }

    uint64_t store_ = 0;
    alignas(8) unsigned char blocks_[4][sizeof(BasicBlock)];
};

TEST_F(BlockRegionTest, APlainBlockNamesItselfFromItsCodeStartToItsEndWord)
{
    const uint64_t start = store_ + 0x40;
    // A plain block's data holds no code start, yet the lookup below must report one, so the block
    // gets it before the data is written.
    block(0)->setTargetCodePtr(start);
    TargetCodeBuffer buffer = writeBlock(start, 6, block(0), nullptr);
    ASSERT_TRUE(buffer.ok());
    const uint64_t endWord = start + 6 * 4;
    std::vector<uint8_t> expected;
    putWord(expected, 0xDEADBEEF);
    putDoubleword(expected, reinterpret_cast<uint64_t>(block(0)));
    EXPECT_EQ(bytesBetween(endWord + 4, buffer.cursor()), expected);

    BlockRegionMap map;
    map.loadForAddress(start);
    // The first, a middle and the last instruction: offsets 0, 8 and 20 of 24 bytes of code.
    for (uint64_t at : {start, start + 8, endWord - 4}) {
        BlockRegion r = map.findRegion(at);
        EXPECT_EQ(r.block, block(0));
        EXPECT_EQ(r.start, start);
        EXPECT_EQ(r.stub, 0u);
    }
    // The end word is already outside the block. The second address falls in the region data, in
    // the low half of the stored block address.
    EXPECT_EQ(map.findBlock(endWord), nullptr);
    EXPECT_EQ(map.findBlock(endWord + 12), nullptr);
}

TEST_F(BlockRegionTest, NothingIsWrittenOutsideMode3)
{
    rectificationSettings.recordBlockRegions = false;
    const uint64_t start = store_ + 0x40;
    TargetCodeBuffer buffer = writeBlock(start, 2, block(0), nullptr);
    // Two instructions and the end word make 12 bytes; the cursor must not have moved beyond them.
    EXPECT_EQ(buffer.cursor(), start + 12);
}

struct GroupCase {
    const char* name;
    uint64_t markerOffset;  // of the marker word from the store's start
    bool littleEndian;
    uint32_t skippedMask;  // members whose flag word has bit 28
};

TEST_F(BlockRegionTest, AGroupBlockNamesEachMemberWithItsCodeStartAndStub)
{
    // Marker and count take 8 bytes, so a marker at 0x100 puts the entries at 0x108, already
    // aligned. From 0x104 they would begin at 0x10c, and a zero word moves them to 0x110. In the
    // masks bit k stands for member k: 2 skips the second, 7 all three.
    const GroupCase cases[] = {
        {"marker at 0 mod 8", 0x100, false, 0},
        {"marker at 4 mod 8", 0x104, false, 0},
        {"little-endian block addresses", 0x100, true, 0},
        {"one member skipped", 0x104, false, 2},
        {"every member skipped", 0x100, false, 7},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the page, so data left by one could otherwise be taken for that of the
        // next.
        memset(reinterpret_cast<void*>(store_), 0, kStoreSize);
        swapMode = c.littleEndian ? SWAP_MODE_BYTE_REVERSED : SWAP_MODE_HOST_ORDER;
        // Three members of 4, 8 and 4 words; their code starts A < B < C.
        const uint32_t words = 16;
        // Worked back from the marker, past the end word and 16 instructions: for 0x100 the code
        // starts at 0xbc and the end word is at 0xfc.
        const uint64_t start = store_ + c.markerOffset - 4 - 4 * words;
        const uint64_t codeStarts[3] = {start, start + 16, start + 48};
        GroupBlockMember members[3];
        for (int k = 0; k < 3; ++k)
            members[k] = GroupBlockMember{block(k), codeStarts[k],
                                          (c.skippedMask >> k) & 1 ? uint32_t(1) << 28 : 0};
        GroupBlockMemberList list{members, 3};
        // block(3) stands for the group itself; the expected entries name only the members.
        TargetCodeBuffer buffer = writeBlock(start, words, block(3), &list);
        ASSERT_TRUE(buffer.ok());
        ASSERT_EQ(start + 4 * words + 4, store_ + c.markerOffset);

        std::vector<uint8_t> expected;
        uint32_t count = 0;
        for (int k = 0; k < 3; ++k)
            count += ((c.skippedMask >> k) & 1) == 0;
        putWord(expected, 0xCAFEBABE);
        putWord(expected, count);
        if (c.markerOffset % 8 != 0)
            putWord(expected, 0);
        for (int k = 0; k < 3; ++k) {
            if ((c.skippedMask >> k) & 1)
                continue;
            const uint64_t address = reinterpret_cast<uint64_t>(block(k));
            // Only the block address follows the swap mode; the marker, count and code start stay
            // big-endian.
            putDoubleword(expected, c.littleEndian ? __builtin_bswap64(address) : address);
            putDoubleword(expected, codeStarts[k]);
            // The zeroed 48 bytes are the entry's stub and bring each entry to 64 bytes.
            expected.resize(expected.size() + 48, 0);
        }
        EXPECT_EQ(bytesBetween(store_ + c.markerOffset, buffer.cursor()), expected);

        BlockRegionMap map;
        map.loadForAddress(start);
        const uint64_t endWord = start + 4 * words;
        if (count == 0) {
            EXPECT_EQ(map.findBlock(start), nullptr);
            continue;
        }
        // The lookups below count on all three members having entries; with some skipped, only the
        // bytes are compared.
        if (c.skippedMask != 0)
            continue;
        EXPECT_EQ(map.findBlock(start + 4), block(0));
        EXPECT_EQ(map.findBlock(start + 20), block(1));  // between B and C
        EXPECT_EQ(map.findBlock(start + 48), block(2));  // between C and the end word
        EXPECT_EQ(map.findBlock(endWord - 4), block(2));
        EXPECT_EQ(map.findBlock(endWord), nullptr);
        EXPECT_EQ(map.findBlock(start - 4), nullptr);  // below the first member
        const BlockRegion second = map.findRegion(start + 20);
        EXPECT_EQ(second.start, codeStarts[1]);
        // Rounds up to 8 past marker and count, as the padding does. The second stub lies one
        // 64-byte entry on, plus 16 for address and code start: 0x158 for a marker at 0x100.
        const uint64_t entries = (store_ + c.markerOffset + 8 + 7) & ~uint64_t(7);
        EXPECT_EQ(second.stub, entries + 64 + 16);
    }
}

TEST_F(BlockRegionTest, CodeWithoutRegionDataOrOutsideGeneratedCodeGivesTheZeroRegion)
{
    const uint64_t start = store_ + 0x200;
    rectificationSettings.recordBlockRegions = false;
    writeBlock(start, 4, block(0), nullptr);
    BlockRegionMap map;
    map.loadForAddress(start);
    EXPECT_EQ(map.findBlock(start), nullptr);
    // Laid out like a plain block's end word and marker, but on the stack, outside the registered
    // range, so the contents alone must not yield a region.
    uint32_t elsewhere[4] = {kNop, BlockRegionMap::kEndOfCode, 0xDEADBEEF, 0};
    map.loadForAddress(reinterpret_cast<uint64_t>(elsewhere));
    EXPECT_EQ(map.findBlock(reinterpret_cast<uint64_t>(elsewhere)), nullptr);
}

} // namespace
