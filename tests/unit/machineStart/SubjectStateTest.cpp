// The subject state record read and written from ordinary code: partial registers, DF from the
// lazy-flags word, doubles in two slots, in host order and in byte-reversed swap mode; subject
// memory accessors directly and split across pages.
#include "irConstructor/Sx86/X86DataManagement.h"

#include "SplitPages.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

typedef X86DataManagement DM;

// Sets the global swap mode for as long as the object lives and puts the earlier mode back when it
// is destroyed, so one parameter's mode does not leak into the next test.
class SwapModeSetting {
public:
    explicit SwapModeSetting(uint32_t mode) : saved_(swapMode) { swapMode = mode; }
    ~SwapModeSetting() { swapMode = saved_; }

private:
    uint32_t saved_;
};

// One thread's record under each swap mode.
class SubjectState : public ::testing::TestWithParam<uint32_t> {
protected:
    SubjectState() : mode_(GetParam()), t_(false) { t_.allocateRegisterBlock(); }

    bool reversed() const { return GetParam() == SWAP_MODE_BYTE_REVERSED; }
    // The slot as generated code sees it: little-endian bytes in mode 2.
    uint32_t rawSlot(unsigned slot) const { return t_.registerBlock[slot]; }
    // Turns a slot word loaded in host order back into the register's value. In byte-reversed mode
    // the value 0x1122335A is loaded as 0x5A332211, and the swap undoes that.
    uint32_t plain(uint32_t raw) const { return reversed() ? __builtin_bswap32(raw) : raw; }

    // Declared before t_ on purpose: members are built in this order, so the mode is already in
    // force when the thread record is constructed and its register block allocated, and it is
    // restored only after t_ is gone.
    SwapModeSetting mode_;
    ThreadContext t_;
};

TEST_P(SubjectState, PartialRegisterWritesLandInTheirBytes)
{
    // A write to one register name and the value then expected in the full 32-bit register that
    // contains it.
    struct Case {
        RegisterID written;
        uint32_t value;
        RegisterID full;
        uint32_t expected;
    };
    // The written value is cut to the register's width. AL takes 0x5A from 0xFFFFFF5A and gives
    // 0x1122335A; AH takes 0x7C from 0x1234567C and places it in bits 8 to 15, giving 0x11227C44.
    // ESI replaces all four bytes.
    const Case cases[] = {
        {REG_AL, 0xFFFFFF5A, REG_EAX, 0x1122335A}, {REG_AH, 0x1234567C, REG_EAX, 0x11227C44},
        {REG_BH, 0x99, REG_EBX, 0x11229944},       {REG_CL, 0x01, REG_ECX, 0x11223301},
        {REG_DX, 0xABCDEF01, REG_EDX, 0x1122EF01}, {REG_SP, 0xBEEF, REG_ESP, 0x1122BEEF},
        {REG_DI, 0x0000, REG_EDI, 0x11220000},     {REG_ESI, 0xCAFEF00D, REG_ESI, 0xCAFEF00D},
    };
    for (const Case& c : cases) {
        // Each byte of the seed is different, so a write that touches a neighbouring byte shows up
        // in the comparison.
        DM::setRegister(&t_, c.full, 0x11223344);
        DM::setRegister(&t_, c.written, c.value);
        EXPECT_EQ(c.expected, DM::getRegisterFromFlagsWord(&t_, nullptr, false, c.full, 0))
            << "register " << c.written;
        // Looks at the slot itself as well, because a setter and getter with the same wrong byte
        // position would still agree with each other.
        EXPECT_EQ(c.expected, plain(rawSlot(c.full)));
    }
}

TEST_P(SubjectState, AhInSwapModeTwoIsLittleEndianInMemory)
{
    // AH is the second lowest byte of EAX, so it sits at offset 1 of the slot when the bytes are
    // reversed and at offset 2 in host order.
    DM::setRegister(&t_, REG_EAX, 0x11223344);
    DM::setRegister(&t_, REG_AH, 0xAB);
    EXPECT_EQ(0x1122AB44u, DM::getRegisterFromFlagsWord(&t_, nullptr, false, REG_EAX, 0));
    uint8_t bytes[4];
    memcpy(bytes, &t_.registerBlock[REG_EAX], 4);
    if (reversed()) {
        const uint8_t little[4] = {0x44, 0xAB, 0x22, 0x11};
        EXPECT_EQ(0, memcmp(little, bytes, 4));
    } else {
        const uint8_t big[4] = {0x11, 0x22, 0xAB, 0x44};
        EXPECT_EQ(0, memcmp(big, bytes, 4));
    }
}

TEST_P(SubjectState, ByteAndWordReadsExtendAsAsked)
{
    // All four bytes have their top bit set, so sign extension and zero extension give different
    // results for BL, BH and BX alike.
    DM::setRegister(&t_, REG_EBX, 0x8081F2E3);
    struct Case {
        RegisterID reg;
        // 0 leaves the upper bits as they come, 1 sign-extends and 2 zero-extends from the
        // register's own width.
        unsigned extension;
        uint32_t expected;
    };
    // For BH without extension the whole register is moved down by eight bits: 0x8081F2E3 becomes
    // 0x008081F2. BL and BX start at bit 0, so there the full value comes back unchanged.
    const Case cases[] = {
        {REG_BH, 0, 0x008081F2}, // the containing register's other bits come along
        {REG_BH, 2, 0xF2},       {REG_BH, 1, 0xFFFFFFF2}, {REG_BL, 0, 0x8081F2E3},
        {REG_BL, 2, 0xE3},       {REG_BL, 1, 0xFFFFFFE3}, {REG_BX, 0, 0x8081F2E3},
        {REG_BX, 2, 0xF2E3},     {REG_BX, 1, 0xFFFFF2E3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, DM::getRegisterFromFlagsWord(&t_, nullptr, false, c.reg, c.extension))
            << c.reg << " ext " << c.extension;
    // The counterpart with a clear top bit: sign-extending 0x7F must leave the upper bits zero.
    DM::setRegister(&t_, REG_EBX, 0x00007F7F);
    EXPECT_EQ(0x7Fu, DM::getRegisterFromFlagsWord(&t_, nullptr, false, REG_BH, 1));
}

TEST_P(SubjectState, DirectionFlagComesFromTheWordUnlessItLivesInItsSlot)
{
    // The slot holds 0 throughout, so an answer of 1 can only have come from the flags word.
    DM::setRegister(&t_, REG_DF, 0);
    const uint64_t dfBit = 1ull << 4;
    // The field starting at bit 16 says where DF lives, and the value 2 means its register slot.
    const uint64_t inSlot = 2ull << 16;
    struct Case {
        uint64_t word;
        bool useWord;
        uint32_t expected;
    };
    // With the location field at 2 the set DF bit is ignored and the slot's 0 is returned, while
    // 0, 1 and 3 all take the bit from the word. In the last case useWord is false, so the word is
    // not consulted even though its bit is set.
    const Case cases[] = {
        {dfBit, true, 1},           {0, true, 0},
        {dfBit | inSlot, true, 0},  {dfBit | (1ull << 16), true, 1},
        {dfBit | (3ull << 16), true, 1}, {dfBit, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, DM::getRegisterFromFlagsWord(&t_, &c.word, c.useWord, REG_DF, 0));
}

TEST_P(SubjectState, FlagsWordAndExecutionStateComeFromTheirSlots)
{
    // The two halves differ, so exchanged slots would be noticed: the upper half 0x00081234
    // belongs in REG_COMPTAG1 and the lower half 0x80000091 in REG_COMPTAG2.
    const uint64_t word = 0x0008123480000091ull;
    DM::setFlagsWord(&t_, word);
    DM::setRegister(&t_, REG_EIP, 0x08049000);
    EXPECT_EQ(0x00081234u, plain(rawSlot(REG_COMPTAG1)));
    EXPECT_EQ(0x80000091u, plain(rawSlot(REG_COMPTAG2)));
    uint64_t read = 0;
    DM::getFlagsWord(&read, &t_);
    EXPECT_EQ(word, read);
    // The execution state is put together from the same two slots plus REG_EIP, so it must repeat
    // the word just read and the address set above.
    SubjectExecutionState state;
    DM::getSubjectExecutionState(&state, &t_);
    EXPECT_EQ(word, state.stateWord);
    EXPECT_EQ(0x08049000u, state.subjectAddress());
}

TEST_P(SubjectState, GetRegisterTakesTheWordOnlyForAMarkedBlock)
{
    // Word and slot disagree about DF on purpose, so the value returned tells which of them was
    // read.
    DM::setFlagsWord(&t_, 1ull << 4); // DF 1 in the word, DF location not the slot
    DM::setRegister(&t_, REG_DF, 0);
    DM::setRegister(&t_, REG_ECX, 0x1234);
    BasicBlock block;
    // Zeroed so that flags starts without the mark tested below.
    memset(static_cast<void*>(&block), 0, sizeof block);
    EXPECT_EQ(0u, DM::getRegister(&t_, &block, REG_DF, 0));
    // Bit 0x04 marks a block whose DF is to be taken from the flags word. Other registers are
    // unaffected by it: CH still comes from ECX, 0x12 out of 0x1234. A null block counts as
    // unmarked.
    block.flags = 0x04;
    EXPECT_EQ(1u, DM::getRegister(&t_, &block, REG_DF, 0));
    EXPECT_EQ(0x12u, DM::getRegister(&t_, &block, REG_CH, 0));
    EXPECT_EQ(0u, DM::getRegister(&t_, nullptr, REG_DF, 0));
}

TEST_P(SubjectState, DoublesUseTwoSlotsInTheSwapModesOrder)
{
    // Negative zero and a subnormal are included because their bits are easily lost in a
    // conversion. The comparisons use memcmp, since -0.0 == 0.0 would hide a lost sign.
    const double values[] = {1.5, -0.0, 3.141592653589793, 1e-310};
    for (double v : values) {
        DM::setDoubleSlot(&t_, RegisterID(128), v);
        EXPECT_EQ(0, memcmp(&v, &(const double&)v, 8));
        double back = DM::getDoubleSlot(&t_, RegisterID(128));
        EXPECT_EQ(0, memcmp(&v, &back, sizeof v));
        uint64_t bits;
        memcpy(&bits, &v, 8);
        uint8_t memory[8];
        memcpy(memory, &t_.registerBlock[128], 8);
        // 1.5 has the bits 0x3FF8000000000000, so 0x3F must be in memory[7] when reversed and in
        // memory[0] otherwise.
        for (int i = 0; i < 8; ++i) {
            // Little-endian in mode 2 (as little-endian generated code stores it), upper word
            // first otherwise.
            int shift = reversed() ? 8 * i : 8 * (7 - i);
            EXPECT_EQ(uint8_t(bits >> shift), memory[i]) << "byte " << i;
        }
    }
    // A float in one slot.
    float f = -2.25f;
    // The float goes in as its bit pattern, 0xC0100000 for -2.25, through the ordinary register
    // write, so getFloatSlot must undo the same swap and reinterpret the bits without converting
    // them.
    uint32_t fbits;
    memcpy(&fbits, &f, 4);
    DM::setRegister(&t_, RegisterID(42), fbits);
    EXPECT_EQ(f, DM::getFloatSlot(&t_, RegisterID(42)));
}

// Runs each TEST_P above once per swap mode; the TEST_F and TEST cases below are outside this.
INSTANTIATE_TEST_SUITE_P(SwapModes, SubjectState,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER),
                                           uint32_t(SWAP_MODE_BYTE_REVERSED)));

// Memory: page ends in different ranges.
class SubjectStateMemory : public SplitPages {};

TEST_F(SubjectStateMemory, WordsAcrossAPageEndSplitOntoBothPages)
{
    for (uint32_t back = 1; back <= 3; ++back) {
        SubjectAddress at = pageEnd() - back;
        DM::writeMemory32(0x44332211, at);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(0x11 * (i + 1), *hostByte(at + i)) << "back " << back << " byte " << i;
        EXPECT_EQ(0x44332211u, DM::readMemory32(nullptr, at));
    }
    // Five bytes, 0x11 to 0x55, lie before the boundary and three, 0x66 to 0x88, after it.
    SubjectAddress at = pageEnd() - 5;
    DM::writeMemory64(0x8877665544332211ull, at);
    EXPECT_EQ(0x8877665544332211ull, DM::readMemory64(nullptr, at));
    EXPECT_EQ(0x66, *hostByte(pageEnd())); // the sixth byte lies on the second page
    // The halfword's sign bit is in its second byte, which lies on the next page, so the sign
    // extension is right only if both pages were read.
    DM::writeMemory16(0x8001, pageEnd() - 1);
    EXPECT_EQ(int32_t(0xFFFF8001), DM::readMemory16Signed(nullptr, pageEnd() - 1));
}

TEST_F(SubjectStateMemory, ExtendedAndTenByteValuesKeepTheirLayout)
{
    // Six of the ten bytes lie before the boundary. The cut therefore runs through the
    // significand, and the sign and exponent lie entirely on the second page.
    SubjectAddress at = pageEnd() - 6;
    DM::writeMemoryExtended(0xC90FDAA22168C235ull, 0x4000, at);
    uint64_t significand = 0;
    uint16_t signExponent = 0;
    DM::readMemoryExtended(nullptr, &significand, &signExponent, at);
    EXPECT_EQ(0xC90FDAA22168C235ull, significand);
    EXPECT_EQ(0x4000, signExponent);
    // Both parts are little-endian: the significand's low byte 0x35 comes first, and 0x4000 is
    // stored as 00 40 at offsets 8 and 9.
    EXPECT_EQ(0x35, *hostByte(at));
    EXPECT_EQ(0x00, *hostByte(at + 8));
    EXPECT_EQ(0x40, *hostByte(at + 9));

    // These ten bytes are copied as they stand, with no reordering. Starting three bytes before
    // the boundary, bcd[3], 0x87, is the first one on the second page.
    const uint8_t bcd[10] = {0x21, 0x43, 0x65, 0x87, 0x09, 0, 0, 0, 0, 0x80};
    DM::writeMemory10Bytes(bcd, pageEnd() - 3);
    uint8_t back[10];
    DM::readMemory10Bytes(nullptr, back, pageEnd() - 3);
    EXPECT_EQ(0, memcmp(bcd, back, 10));
    EXPECT_EQ(0x87, *hostByte(pageEnd()));
}

TEST(SubjectStateDirectMemory, DirectAccessReadsTheHostAddressItself)
{
    // A page whose host address is its subject address (window 0).
    const uint32_t page = 0x05000000;
    const uint32_t size = MultiRangePosixMemoryMapper::hostPageSize();
    void* host = mmap(reinterpret_cast<void*>(uint64_t(page)), size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Direct access uses the subject address as the host address, so the test is meaningful only
    // if the mapping landed exactly there.
    ASSERT_EQ(reinterpret_cast<void*>(uint64_t(page)), host);
    // Saved because the flag is shared by the whole process.
    const uint8_t saved = directSubjectAccess;
    directSubjectAccess = 1;
    uint8_t* bytes = static_cast<uint8_t*>(host);
    DM::writeMemory32(0xA1B2C3D4, page + 8);
    // Little-endian also on the direct path: the low byte 0xD4 is at offset 8 and the high byte
    // 0xA1 at offset 11.
    EXPECT_EQ(0xD4, bytes[8]);
    EXPECT_EQ(0xA1, bytes[11]);
    EXPECT_EQ(0xA1B2C3D4u, DM::readMemory32(nullptr, page + 8));
    DM::writeMemory16(0x8000, page + 2);
    EXPECT_EQ(-32768, DM::readMemory16Signed(nullptr, page + 2));
    directSubjectAccess = saved;
    munmap(host, size);
}

} // namespace
