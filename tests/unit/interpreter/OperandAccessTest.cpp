// Operand access: partial registers in both slot byte orders, extension, segment bases,
// division, EFLAGS, segment loads and string-store pointers.
#include "InterpreterTestSupport.h"
#include "Snippets.h"

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

namespace {

// The parameter is the swap mode, so each TEST_P body runs once per slot byte order.
class OperandAccess : public InterpreterTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(OperandAccess, PartialRegisterWritesKeepTheOtherBits)
{
    swapMode = GetParam();
    struct Case {
        RegisterID reg;
        uint32_t value, expectedEax;
    } cases[] = {
        {REG_AH, 0xAB, 0x1122AB44},
        {REG_AL, 0xCD, 0x112233CD},
        {REG_AX, 0xBEEF, 0x1122BEEF},
        {REG_EAX, 0xCAFEF00D, 0xCAFEF00D},
    };
    for (const Case& c : cases) {
        // Every row starts from the same value, so a stray change shows: writing 0xAB to AH
        // replaces bits 8 to 15 alone and gives 0x1122AB44.
        in->writeRegister(REG_EAX, 0x11223344, false);
        in->writeRegister(c.reg, c.value, false);
        EXPECT_EQ(in->readRegister(REG_EAX), c.expectedEax) << int(c.reg);
        EXPECT_EQ(in->readRegister(c.reg), c.value) << int(c.reg);
    }
    // The slot itself is stored in the swap mode's byte order.
    uint32_t raw = thread->registerBlock[REG_EAX];
    // Reads the slot directly, past readRegister. It relies on the last row having written all of
    // EAX: 0xCAFEF00D with its bytes reversed is 0x0DF0FECA.
    EXPECT_EQ(raw, GetParam() == SWAP_MODE_BYTE_REVERSED ? 0x0DF0FECAu : 0xCAFEF00Du);
}

TEST_P(OperandAccess, ByteRegisterOperandSignExtends)
{
    swapMode = GetParam();
    in->writeRegister(REG_ECX, 0x80, false);
    in->setOperand(0, REG_CL, OPERAND_REGISTER, 8);
    // The second argument selects sign extension: 0x80 becomes 0xFFFFFF80 with 1 and stays 0x80
    // with 0.
    EXPECT_EQ(in->getOperand(0, 1), 0xFFFFFF80u);
    EXPECT_EQ(in->getOperand(0, 0), 0x80u);
}

INSTANTIATE_TEST_SUITE_P(SwapModes, OperandAccess,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER),
                                           uint32_t(SWAP_MODE_BYTE_REVERSED)));

class Operands : public InterpreterTest {};

TEST_F(Operands, DataSegmentBaseAppliesOnlyWhenNonStandard)
{
    set(REG_DS_BASE, 0x100);
    EXPECT_EQ(in->applySegmentBase(0x1000, REG_DS), 0x1000u);
    // Tag bit 49 marks DS as non-standard. Until it is set, the base of 0x100 is ignored;
    // afterwards 0x1000 becomes 0x1100.
    in->tag |= 1ull << 49;
    EXPECT_EQ(in->applySegmentBase(0x1000, REG_DS), 0x1100u);
    set(REG_FS_BASE, 0x20);
    EXPECT_EQ(in->applySegmentBase(0x1000, REG_FS), 0x1020u) << "FS always has its base";
    EXPECT_EQ(in->applySegmentBase(0x1000, 0), 0x1000u);
}

TEST_F(Operands, FsOverriddenLoadAddsTheBase)
{
    set(REG_FS_BASE, kDataBase);
    const uint8_t value[4] = {1, 2, 3, 4};
    memcpy(data(kDataBase + 0x10), value, 4);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_movFsRead));
    EXPECT_EQ(get(REG_EAX), 0x04030201u);
}

// EDX:EAX holds -2^31, and dividing it by -1 gives 2^31, which does not fit a signed 32-bit
// quotient; a host division instruction would trap. The quotient is expected to wrap to 0x80000000
// with remainder 0.
TEST_F(Operands, SignedDivideByMinusOneNeverOverflowsTheHost)
{
    set(REG_EDX, 0xFFFFFFFF);
    set(REG_EAX, 0x80000000);
    set(REG_ECX, 0xFFFFFFFF);
    in->setOperand(0, REG_ECX, OPERAND_REGISTER, 32);
    in->performSignedDivide();
    EXPECT_EQ(get(REG_EAX), 0x80000000u);
    EXPECT_EQ(get(REG_EDX), 0u);
}

// The upper halves hold marker values to show that narrow forms leave them alone. In the 16-bit
// row DX:AX is 0x00010002; divided by 0x10 it leaves 0x1000 in AX and 2 in DX, under the untouched
// 0xBBBB and 0xAAAA.
TEST_F(Operands, DivisionForms)
{
    struct Case {
        bool isSigned;
        uint8_t size;
        uint32_t edx, eax, divisor, expectedEdx, expectedEax;
    } cases[] = {
        {false, 8, 0, 0xFFFF0107, 0x10, 0, 0xFFFF0710},   // AX 0x107 / 16: AL 16, AH 7
        {false, 16, 0xAAAA0001, 0xBBBB0002, 0x10, 0xAAAA0002, 0xBBBB1000},
        {false, 32, 1, 0, 2, 0, 0x80000000},
        {true, 8, 0, 0xFFF9, 2, 0, 0xFFFD},               // -7 / 2: AL -3, AH -1
        {true, 32, 0xFFFFFFFF, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD},
    };
    for (const Case& c : cases) {
        set(REG_EDX, c.edx);
        set(REG_EAX, c.eax);
        set(REG_ECX, c.divisor);
        in->setOperand(0, X86Interpreter::registerForSize(REG_ECX, c.size), OPERAND_REGISTER,
                       c.size);
        if (c.isSigned)
            in->performSignedDivide();
        else
            in->performUnsignedDivide();
        EXPECT_EQ(get(REG_EAX), c.expectedEax) << c.isSigned << " " << int(c.size);
        EXPECT_EQ(get(REG_EDX), c.expectedEdx) << c.isSigned << " " << int(c.size);
    }
}

TEST_F(Operands, EflagsPackAndUnpack)
{
    // With every flag clear, bit 1 and IF (bit 9) are still reported, which makes 0x202.
    EXPECT_EQ(in->packEflags(), 0x202u);
    in->unpackEflags(0x00240FD5); // ID AC OF DF IF TF SF ZF AF PF CF
    EXPECT_EQ(get(REG_OF), 1u);
    EXPECT_EQ(get(REG_ID), 1u);
    EXPECT_EQ(get(REG_AC), 1u);
    // DF and TF are checked in the tag, not in register slots like OF, ID and AC.
    EXPECT_NE(in->tag & (1ull << 4), 0u);
    EXPECT_NE(in->tag & kTagTrapFlag, 0u) << "TF single-steps the thread";
    EXPECT_EQ(in->packEflags(), 0x00240FD7u) << "IF is always set";
    // A second image without OF, AC, DF and TF shows that unpacking also clears flags. ID and CF
    // remain, and bit 1 and IF bring the packed value to 0x00200203.
    in->unpackEflags(0x00200001);
    EXPECT_EQ(get(REG_OF), 0u);
    EXPECT_EQ(get(REG_AC), 0u);
    EXPECT_EQ(in->tag & (1ull << 4), 0u);
    EXPECT_EQ(in->tag & kTagTrapFlag, 0u);
    EXPECT_EQ(in->packEflags(), 0x00200203u);
}

TEST_F(Operands, ConditionCodes)
{
    // The low bit of a condition code negates its even partner, so with all flags clear the odd
    // codes hold.
    in->unpackEflags(0); // no flag: exactly the negated conditions hold
    for (unsigned cc = 0; cc < 16; ++cc)
        EXPECT_EQ(in->conditionHolds(cc), (cc & 1) != 0) << cc;
    // Compared with no flags, the pairs 0/1, 12/13 and 14/15 swap, since they depend on OF; the
    // other codes keep their results.
    in->unpackEflags(0x800); // OF alone: O, NS, L (SF != OF), LE
    const bool expected[16] = {true, false, false, true, false, true, false, true,
                               false, true, false, true, true, false, true, false};
    for (unsigned cc = 0; cc < 16; ++cc)
        EXPECT_EQ(in->conditionHolds(cc), expected[cc]) << cc;
}

TEST_F(Operands, LoadingDataSegmentsSetsOrClearsTheirTagBits)
{
    // Flag 1 makes the segment 32-bit and 16 counts its limit in pages, so 0xFFFFF pages reach
    // 0xFFFFFFFF. Selectors hold the index above three low bits: 0x2B is entry 5 and 0x33 is entry
    // 6.
    describeGdt(5, 0x1000, 0xFFFFF, 1 | 16);
    describeGdt(6, 0x2000, 0x10, 0);
    EXPECT_TRUE(in->loadSegmentRegister(REG_DS, 0x2B));
    EXPECT_EQ(in->tag & (1ull << 49), 0u);
    EXPECT_EQ(get(REG_DS_LIMIT), 0xFFFFFFFFu) << "limit in pages";
    EXPECT_TRUE(in->loadSegmentRegister(REG_DS, 0x33));
    EXPECT_NE(in->tag & (1ull << 49), 0u);
    EXPECT_EQ(get(REG_DS_BASE), 0x2000u);
    // Entry 6 lacks the 32-bit flag, so loading it into SS sets tag bit 0 besides the non-standard
    // bit 48; both must go again when 0x2B is loaded.
    EXPECT_TRUE(in->loadSegmentRegister(REG_SS, 0x33));
    EXPECT_NE(in->tag & (1ull << 48), 0u);
    EXPECT_NE(in->tag & 1u, 0u) << "a 16-bit stack";
    EXPECT_TRUE(in->loadSegmentRegister(REG_SS, 0x2B));
    EXPECT_EQ(in->tag & ((1ull << 48) | 1u), 0u);
    // The SS base reads 0 although entry 5 was described with base 0x1000: selector 0x2B is
    // treated as the standard flat segment.
    EXPECT_EQ(get(REG_SS_BASE), 0u);
    EXPECT_FALSE(in->loadSegmentRegister(REG_DS, 32 << 3)) << "past the 32-entry GDT";
}

TEST_F(Operands, StringStoreWithSixteenBitAddressesAdvancesDiOnly)
{
    // ES with a base, so that the 16-bit DI reaches the data page.
    in->tag |= 1ull << 46;
    set(REG_ES_BASE, kDataBase);
    // With 16-bit addresses only DI, 0x0010, forms the address; the 0xABCD above it must neither
    // move the store nor change.
    in->addressSize = 16;
    in->setOperand(0, REG_EDI, OPERAND_STRING_DESTINATION, 16);
    set(REG_EDI, 0xABCD0010);
    // One call both stores the value and advances the pointer: two bytes written, DI from 0x0010
    // to 0x0012.
    in->writeResult(0xBEEF, 0, false);
    EXPECT_EQ(data(kDataBase + 0x10)[0], 0xEF);
    EXPECT_EQ(data(kDataBase + 0x10)[1], 0xBE);
    EXPECT_EQ(get(REG_EDI), 0xABCD0012u);
    set(REG_EDI, 0x1234FFFE);
    in->tag |= 1ull << 4;
    in->postUpdateRegister(REG_DI, 16);
    EXPECT_EQ(get(REG_EDI), 0x1234FFFCu) << "DF set: down";
    in->tag &= ~(1ull << 4);
    // Each call steps by four bytes: 0xFFFC wraps to 0x0000 and then reaches 0x0004, with no carry
    // into the upper 0x1234.
    in->postUpdateRegister(REG_DI, 32);
    in->postUpdateRegister(REG_DI, 32);
    EXPECT_EQ(get(REG_EDI), 0x12340004u) << "wraps within DI";
}

// The kind 19 rows treat operands as signed: 0xFFFFFFFF squared is 1 and fits, while 0x100 * 0x80
// is 0x8000, one above the signed 16-bit maximum. In the kind 18 rows 0x10 * 0x0F is 0xF0, which
// fits eight bits only as unsigned.
TEST_F(Operands, MultiplyOverflowBySize)
{
    struct Case {
        uint8_t kind, size;
        uint32_t a, b;
        bool overflow;
    } cases[] = {
        {19, 32, 0x80000000, 0xFFFFFFFF, true},
        {19, 32, 0xFFFFFFFF, 0xFFFFFFFF, false},
        {19, 16, 0x100, 0x80, true},
        {19, 16, 0xFFFF, 0x7FFF, false},
        {18, 32, 0x10000, 0x10000, true},
        {18, 8, 0x10, 0x0F, false},
    };
    for (const Case& c : cases) {
        // The multiply receives just the two values, so kind and operand size are set on the
        // interpreter beforehand.
        in->flagsKind = c.kind;
        in->operands[0].size = c.size;
        in->multiplyWithOverflowFlags(c.a, c.b);
        EXPECT_EQ(get(REG_OF), c.overflow ? 1u : 0u) << std::hex << c.a << "*" << c.b;
        EXPECT_EQ(get(REG_CF), c.overflow ? 1u : 0u);
    }
}

} // namespace
