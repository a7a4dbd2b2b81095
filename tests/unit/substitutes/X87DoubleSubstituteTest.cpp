// The double-register x87 substitutes on a thread's register file in both byte orders of the
// file: packed decimal, FCMOVcc and the environment and save images. Expected images and
// values are the host x87's for the same operands (widened doubles are its FLD m64 results).
#include "X87SubstituteFixture.h"

#include "platform/HostExceptionFlags.h"

namespace {

using namespace x87test;
typedef X87SubstituteFixture X87DoubleSubstituteTest;

constexpr uint64_t kDoubleOne = 0x3FF0000000000000ull, kDoubleThird = 0x3FD5555555555555ull,
                   kDoubleMinusZero = 0x8000000000000000ull, kDoubleNaN = 0x7FF8000000000000ull;


class DoubleRegisters : public X87DoubleSubstituteTest {
protected:
    void setDouble(unsigned p, uint64_t v) { storeRegisterSlotPair(thread_.registerBlock, REG_FP0 + 4 * p, v); }
    uint64_t doubleAt(unsigned p) const { return loadRegisterSlotPair(thread_.registerBlock, REG_FP0 + 4 * p); }
};

TEST_P(DoubleRegisters, PackedDecimalStoresTakeTheSignBitAndTheRangeAfterRounding)
{
    const struct {
        uint64_t x;
        uint32_t mode;
        std::vector<uint8_t> expected;
    } stores[] = {
        {0xC0934A0000000000ull, 0, {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0x80}},              // -1234.5 nearest
        {0x405EE00000000000ull, 3, {0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},                 // 123.5 toward zero
        {0x405EE00000000000ull, 2, {0x24, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},                 // 123.5 up
        {kDoubleMinusZero, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {0x43ABC16D674EC7FFull, 0, {0x72, 0x98, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}}, // below 10^18
        {0x43ABC16D674EC800ull, 0, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}},             // 10^18
        {0xFFF0000000000000ull, 0, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}},
        {kDoubleNaN, 0, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}},
    };
    for (const auto& row : stores) {
        setDouble(3, row.x);
        set(REG_FPRM, row.mode);
        operands(3);
        subst_fbstpD(&thread_, block());
        EXPECT_EQ(row.expected, bytesAt(kOperand, 10)) << std::hex << row.x << " mode " << row.mode;
    }
}

// Above 2^53 to nearest whatever the rounding control, as the interpreter loads them.
TEST_P(DoubleRegisters, PackedDecimalLoadsRoundToNearestOnlyAbove2To53)
{
    const struct {
        std::initializer_list<uint8_t> bytes;
        uint32_t mode;
        uint64_t expected;
    } loads[] = {
        {{0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80}, 0, 0xC0C81C8000000000ull}, // -12345
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0, kDoubleMinusZero},
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, 0, 0x43ABC16D674EC800ull},
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, 3, 0x43ABC16D674EC800ull},
    };
    for (const auto& row : loads) {
        putBytes(kOperand, row.bytes);
        set(REG_FPRM, row.mode);
        operands(2);
        subst_fbldD(&thread_, block());
        EXPECT_EQ(row.expected, doubleAt(2)) << "mode " << row.mode;
    }
}

TEST_P(DoubleRegisters, ConditionalMoveCopiesOnlyWhenTheConditionHolds)
{
    setDouble(4, kDoubleOne);
    setDouble(6, kDoubleThird);
    for (uint32_t condition : {0u, 1u}) {
        set(REG_TEMP1, 4);
        set(REG_TEMP2, 2);
        set(REG_TEMP3, condition);
        subst_fcmovD(&thread_, block());
        EXPECT_EQ(condition ? kDoubleThird : kDoubleOne, doubleAt(4));
    }
}

// Registers 0 (1.0), 1 (0.0) and 2 (a NaN) in use: valid, zero, special; the rest empty.
TEST_P(DoubleRegisters, EnvironmentImageTagsEachRegisterAndKeepsNoPointers)
{
    setDouble(0, kDoubleOne);
    setDouble(1, 0);
    setDouble(2, kDoubleNaN);
    setDouble(3, kDoubleOne);
    set(REG_FPTAG, 0x07);
    set(REG_FPCW, 0x037F);
    set(REG_FPRM, 2);
    set(REG_FPC0, 0);
    set(REG_FPC1, 1);
    set(REG_FPC2, 1);
    set(REG_FPC3, 0);
    operands(0);
    subst_fnstenvD(&thread_, block());
    EXPECT_EQ(0xFFFF0B7Fu, little(kOperand, 4));
    EXPECT_EQ(0xFFFF0600u, little(kOperand + 4, 4));
    EXPECT_EQ(0xFFFFFFE4u, little(kOperand + 8, 4));
    for (uint32_t offset = 12; offset < 28; offset += 4)
        EXPECT_EQ(0xDEADBEEFu, little(kOperand + offset, 4)) << offset;
}

// The registers widen exactly into the image from ST(0) on; the x87 is then as FNINIT leaves
// it. FRSTOR rounds each value to the nearest double whatever the rounding control says.
TEST_P(DoubleRegisters, SaveWidensExactlyAndRestoreRoundsToNearest)
{
    const uint64_t doubles[8] = {kDoubleOne, kDoubleMinusZero, 0x0000000000000001ull, 0x7FF0000000000000ull,
                                 0x7FF4000000000000ull, 0xC00921FB54442D18ull, 0, kDoubleThird};
    const X87Value widened[8] = {kOne, kMinusZero, {0x3BCD, 0x8000000000000000ull}, kInf,
                                 {0x7FFF, 0xE000000000000000ull}, {0xC000, 0xC90FDAA22168C000ull}, kZero,
                                 {0x3FFD, 0xAAAAAAAAAAAAA800ull}};
    for (unsigned p = 0; p < 8; ++p)
        setDouble(p, doubles[p]);
    set(REG_FPTAG, 0xFF);
    set(REG_FPCW, 0x0F7F);
    set(REG_FPRM, 3);
    set(REG_FPC0, 1);
    set(REG_FPC3, 1);
    operands(6);
    subst_fnsaveD(&thread_, block());
    for (unsigned k = 0; k < 8; ++k) {
        const X87Value v = widened[(6 + k) & 7];
        EXPECT_EQ(v.m, little(kOperand + 28 + 10 * k, 8)) << k;
        EXPECT_EQ(v.se, little(kOperand + 36 + 10 * k, 2)) << k;
    }
    EXPECT_EQ(0xFFFF0F7Fu, little(kOperand, 4));
    EXPECT_EQ(0x037Fu, get(REG_FPCW));
    EXPECT_EQ(0u, get(REG_FPRM));
    EXPECT_EQ(0u, get(REG_FPC0) | get(REG_FPC1) | get(REG_FPC2) | get(REG_FPC3));

    const X87Value third{0x3FFD, 0xAAAAAAAAAAAAAAABull}; // 1/3 rounded to 64 bits
    putExtended(kOperand + 28, third);
    for (unsigned p = 0; p < 8; ++p)
        setDouble(p, 0);
    set(REG_FPRM, 2);
    set(REG_FP_STACK_TOP, 6);
    set(REG_TEMP1, kOperand + 28); // the registers of the image
    set(REG_TEMP3, 0);             // its status word
    subst_frstorD(&thread_, block());
    EXPECT_EQ(kDoubleThird, doubleAt(6));
    // The signalling NaN was made quiet on the way into the image.
    uint64_t restored[8];
    memcpy(restored, doubles, sizeof restored);
    restored[4] = 0x7FFC000000000000ull;
    for (unsigned k = 1; k < 8; ++k)
        EXPECT_EQ(restored[(6 + k) & 7], doubleAt((6 + k) & 7)) << k;
}

// FNSTSW AX by substitute: only the low half of EAX changes. The invalid and denormal flags
// come from their slots (a stack fault is an invalid operation too), the others from the host's
// sticky bits; an unmasked one sets the summary and busy bits. Reading clears nothing.
TEST_P(DoubleRegisters, StatusWordToAxBySubstitute)
{
    const struct {
        uint32_t ie, de, sf, host, control;
        uint32_t expected;
    } rows[] = {
        {0, 0, 0, 0, 0x37F, 0x6500},       // C0, C2, TOP 4, C3
        {0, 1, 0, 0, 0x37F, 0x6502},       // denormal
        {0, 0, 1, 0, 0x37F, 0x6541},       // a stack fault is invalid too
        {1, 0, 0, 0x24, 0x37F, 0x6525},    // invalid; zero divide and precision from the host
        {0, 0, 0, 0x18, 0x37F, 0x6518},    // overflow, underflow
        {0, 0, 0, 0x04, 0x37B, 0xE584},    // zero divide unmasked: summary and busy
    };
    for (const auto& row : rows) {
        x87flags::clearHostFlags();
        raiseHostExceptionFlags(row.host);
        set(REG_EAX, 0xABCD0000);
        set(REG_FPC0, 1);
        set(REG_FPC1, 0);
        set(REG_FPC2, 1);
        set(REG_FPC3, 1);
        set(REG_FPIE, row.ie);
        set(REG_FPDE, row.de);
        set(REG_FPSF, row.sf);
        set(REG_FPCW, row.control);
        set(REG_TEMP1, 4);
        subst_fnstswAXD(&thread_, block());
        EXPECT_EQ(0xABCD0000u | row.expected, get(REG_EAX)) << std::hex << row.expected;
        EXPECT_EQ(row.host, readHostExceptionFlags());
    }
    x87flags::clearHostFlags();
}

INSTANTIATE_TEST_SUITE_P(BothFileOrders, DoubleRegisters,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER), uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
