// The 80-bit x87 substitutes on a thread's register file in both byte orders of the file (plain,
// and each 64-bit word little-endian while generated code runs little-endian): loads and stores
// of every format, FCMOVcc, the images, FSCALE, FXTRACT, FXAM, and the move from doubles.
// Expected values are the host x87's answers for the same operands (as qemu-i386 gives them too).
#include "X87SubstituteFixture.h"

#include "softfloat/softfloat.h"

namespace {

using namespace x87test;
// Runs single x87 substitutes on a thread's register file and compares the bits they leave in
// registers, subject memory and flag slots with fixed answers. A test puts an operand in a
// physical register or in subject memory, passes the stack top and the operand address through
// operands() or temporary slots, calls the substitute and reads the result back. Registers are
// addressed by physical number, so ST(i) is found at the top plus i, modulo 8. Slots keep their
// contents from row to row, so the order of set-up, call and check matters.
typedef X87SubstituteFixture X87ExtendedSubstituteTest;

// These values include encodings that an arithmetic path would alter: a signalling NaN would come
// back quiet, and an unnormal or pseudo-NaN would become the indefinite. Load and store therefore
// have to move the 80 bits untouched.
TEST_P(X87ExtendedSubstituteTest, ExtendedLoadsAndStoresKeepEveryPattern)
{
    for (X87Value v : {kOne, kUnnormal, kPseudoNaN, kPseudoInfinity, kPseudoDenormal, kSignallingNaN, kIndefinite}) {
        putExtended(kOperand, v);
        operands(5);
        subst_fldExtended80(&thread_, block());
        EXPECT_EQ(v, physical(5));
        // Bytes that a store leaves unwritten then read as zero, not as what the previous value
        // left there.
        memset(subject(kOperand + 0x40), 0, 10);
        operands(5, kOperand + 0x40);
        subst_fstpExtended80(&thread_, block());
        EXPECT_EQ(bytesAt(kOperand, 10), bytesAt(kOperand + 0x40, 10)) << v;
    }
    // Spells out 1.0 by hand, while the loop relies on putExtended for its bytes: eight
    // significand bytes ending in 0x80, then the exponent 0x3FFF as FF 3F.
    putBytes(kOperand, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F});
    operands(0);
    subst_fldExtended80(&thread_, block());
    EXPECT_EQ(kOne, physical(0));
}

// The rounding control goes in REG_FPRM, where the rows of these tests use 0 for nearest, 1 for
// down, 2 for up and 3 for toward zero. The 64-bit rows read the invalid flag from its slot and
// the 16-bit rows read softfloat's flags, so each loop resets its own.
TEST_P(X87ExtendedSubstituteTest, IntegerStoresGiveTheIndefiniteOutOfRange)
{
    const struct {
        X87Value x;
        uint32_t mode;
        // The exponent 0x403D means 0x403D - 0x3FFF = 62, so the third row's significand is the
        // integer shifted left by one and 0x7FFFFFFFFFFFFFFF comes out without rounding. 2.5 is a
        // tie: nearest takes the even 2, up takes 3.
        uint64_t expected;
        uint32_t invalid;
    } rows64[] = {
        {{0x403E, 0x8000000000000000ull}, 0, 0x8000000000000000ull, 0},  // 2^63
        {{0xC03E, 0x8000000000000000ull}, 0, 0x8000000000000000ull, 0},  // -2^63, exact
        {{0x403D, 0xFFFFFFFFFFFFFFFEull}, 0, 0x7FFFFFFFFFFFFFFFull, 0},  // 2^63 - 1
        {{0x4000, 0xA000000000000000ull}, 0, 2, 0},                      // 2.5 to nearest
        {{0x4000, 0xA000000000000000ull}, 2, 3, 0},                      // 2.5 up
        {kInf, 0, 0x8000000000000000ull, 1},
        {kQuietNaN, 0, 0x8000000000000000ull, 1},
    };
    for (const auto& row : rows64) {
        setPhysical(3, row.x);
        set(REG_FPRM, row.mode);
        set(REG_FPIE, 0);
        operands(3);
        subst_fistp64_80(&thread_, block());
        EXPECT_EQ(row.expected, little(kOperand, 8)) << row.x;
        EXPECT_EQ(row.invalid, get(REG_FPIE)) << row.x;
    }
    // Out of range is invalid alone: the x87 raises no inexact with it.
    const int8 invalid = float_flag_invalid, inexact = float_flag_inexact;
    // 0x8000 is both the indefinite and the proper result for -32768, so only the flags tell the
    // rows for 32768 and -32768 apart. 32767.4 lies above the largest 16-bit integer but rounds to
    // it, which is inexact and not invalid.
    const struct {
        X87Value x;
        uint16_t expected;
        int8 flags;
    } rows16[] = {{{0x400D, 0xFFFECCCCCCCCCCCDull}, 0x7FFF, inexact}, // 32767.4
                  {{0x4012, 0xF424080000000000ull}, 0x8000, invalid}, // 1000000.5
                  {integer(32768), 0x8000, invalid},
                  {integer(-32768), 0x8000, 0},
                  {integer(-5), 0xFFFB, 0},
                  {kQuietNaN, 0x8000, invalid}};
    for (const auto& row : rows16) {
        setPhysical(1, row.x);
        operands(1);
        // softfloat accumulates these flags, so without the reset a row would inherit those of the
        // row before.
        float_exception_flags = 0;
        subst_fist16_80(&thread_, block());
        EXPECT_EQ(row.expected, little(kOperand, 2)) << row.x;
        EXPECT_EQ(row.flags, float_exception_flags & (invalid | inexact)) << row.x;
    }
}

// The image holds 18 digits, two to a byte from the low end, with the sign in bit 7 of the last
// byte: -12345 is 45 23 01, six zero bytes and 80. A NaN or a value with more digits gives the
// packed indefinite, which ends in C0 FF FF.
TEST_P(X87ExtendedSubstituteTest, PackedDecimalAsTheX87GivesIt)
{
    const struct {
        X87Value x;
        uint32_t mode;
        // The limit applies to the rounded value. 10^18 - 0.5 is a tie that nearest takes to the
        // even 10^18, which needs 19 digits and so gives the indefinite, while toward zero leaves
        // eighteen nines.
        std::vector<uint8_t> expected;
    } stores[] = {
        {{0x4005, 0xF700000000000000ull}, 0, {0x24, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},      // 123.5 nearest
        {{0x4005, 0xF700000000000000ull}, 3, {0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},      // toward zero
        {kMinusZero, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {integer(1000000000000000000LL), 0, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}},
        {{0x403A, 0xDE0B6B3A763FFFF8ull}, 0, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}},   // 10^18 - 0.5
        {{0x403A, 0xDE0B6B3A763FFFF8ull}, 3, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}},
        {kQuietNaN, 0, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}},
        {integer(-12345), 0, {0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const auto& row : stores) {
        setPhysical(6, row.x);
        set(REG_FPRM, row.mode);
        operands(6);
        subst_fbstp80(&thread_, block());
        EXPECT_EQ(row.expected, bytesAt(kOperand, 10)) << row.x << " mode " << row.mode;
    }
    // Minus zero has to keep its sign although its digits are all zero, so negating an integer
    // would not do. Eighteen nines is the largest magnitude of the format and fits a 64-bit
    // significand exactly.
    const struct {
        std::initializer_list<uint8_t> bytes;
        X87Value expected;
    } loads[] = {
        {{0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80}, integer(-12345)},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, kMinusZero},
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, integer(999999999999999999LL)},
    };
    for (const auto& row : loads) {
        putBytes(kOperand, row.bytes);
        operands(2);
        subst_fbld80(&thread_, block());
        EXPECT_EQ(row.expected, physical(2));
    }
}

TEST_P(X87ExtendedSubstituteTest, ConditionalMoveCopiesOnlyWhenTheConditionHolds)
{
    // REG_TEMP1 carries the stack top and REG_TEMP2 the stack index of the source, so 4 and 2
    // select physical register 6.
    setPhysical(4, kOne);
    setPhysical(6, kPseudoNaN);
    // False has to run first: the true pass overwrites register 4, which is not set again.
    for (uint32_t condition : {0u, 1u}) {
        set(REG_TEMP1, 4);
        set(REG_TEMP2, 2);
        set(REG_TEMP3, condition);
        subst_fcmov80(&thread_, block());
        EXPECT_EQ(condition ? kPseudoNaN : kOne, physical(4));
    }
}

// Vectors of the host x87: x scaled by the truncated y, rounded once, and C1 set exactly when
// the rounding went away from zero (an overflow to infinity included), cleared otherwise.
TEST_P(X87ExtendedSubstituteTest, ScaleRoundsOnceAtTheEdgesOfTheRange)
{
    // 1.5 by 3.7 uses 3 and gives 12; by -0.9 it uses 0 and stays as it is. The smallest denormal
    // is 2^-16445, so 1 scaled by -16400 is 2^45 of these units, 0x0000200000000000. A
    // pseudo-denormal comes back with exponent 1 even when scaled by zero, the same value in its
    // normal encoding.
    const struct {
        X87Value x, y;
        uint32_t mode;
        X87Value expected;
        // For -1 scaled by -16500 the exact result is a small fraction of the smallest denormal.
        // Mode 1 rounds down to -2^-16445, away from zero, so C1 is 1; modes 0 and 2 give minus
        // zero and C1 is 0.
        uint32_t roundedUp;
    } rows[] = {
        {kOneAndHalf, {0x4000, 0xECCCCCCCCCCCCCCDull}, 0, {0x4002, 0xC000000000000000ull}, 0}, // by 3.7: 12
        {kOneAndHalf, {0xBFFE, 0xE666666666666666ull}, 0, kOneAndHalf, 0},                      // by -0.9
        {kOne, integer(-16400), 0, {0, 0x0000200000000000ull}, 0},
        {kOne, integer(-16383), 0, {0, 0x4000000000000000ull}, 0},
        {kOneAndHalf, integer(16384), 0, kInf, 1},
        {kOne, integer(16384), 3, {0x7FFE, 0xFFFFFFFFFFFFFFFFull}, 0},
        {kMinusOne, integer(-16500), 0, kMinusZero, 0},
        {kMinusOne, integer(40000), 0, kMinusInf, 1},
        {kZero, kInf, 0, kIndefinite, 0},
        {kInf, kMinusInf, 0, kIndefinite, 0},
        {kZero, kMinusInf, 0, kZero, 0},
        {integer(5), kDenormal, 0, integer(5), 0},
        {kPseudoDenormal, kZero, 0, {1, 0x8000000000000000ull}, 0},
        {kDenormal, kMinusZero, 0, kDenormal, 0},
        {kDenormal, kOne, 0, {0, 2}, 0},
        {kQuietNaN, kOne, 0, kQuietNaN, 0},
        {kSignallingNaN, kOne, 0, {0x7FFF, 0xE000000000000000ull}, 0},
        {kOne, kInf, 0, kInf, 0},
        {kMinusOne, kMinusInf, 0, kMinusZero, 0},
        // Away from zero and toward it by the rounding control, at both ends of the range.
        {kOneAndHalf, integer(16384), 2, kInf, 1},
        {kOneAndHalf, integer(16384), 1, {0x7FFE, 0xFFFFFFFFFFFFFFFFull}, 0},
        {kMinusOne, integer(40000), 2, {0xFFFE, 0xFFFFFFFFFFFFFFFFull}, 0},
        {kMinusOne, integer(-16500), 1, {0x8000, 1}, 1},
        {kMinusOne, integer(-16500), 2, kMinusZero, 0},
        {kDenormal, integer(-1), 2, {0, 1}, 1},
    };
    for (const auto& row : rows) {
        setPhysical(7, row.x);
        // The scale is ST(1), and with the top at 7 its index wraps to physical register 0.
        setPhysical(0, row.y);
        set(REG_FPRM, row.mode);
        set(REG_TEMP1, 7);
        set(REG_FPC1, 1 - row.roundedUp);
        // C1 enters as the opposite of the expected value, so a substitute that leaves it alone
        // fails in both directions.
        subst_fscale80(&thread_, block());
        EXPECT_EQ(row.expected, physical(7)) << row.x << " by " << row.y;
        EXPECT_EQ(row.roundedUp, get(REG_FPC1)) << row.x << " by " << row.y << " mode " << row.mode;
        EXPECT_EQ(row.y, physical(0));
    }
}

TEST_P(X87ExtendedSubstituteTest, ExtractSplitsExponentAndSignificand)
{
    // 12 is 1.5 * 2^3 and gives 1.5 and 3. A denormal is normalized first, so 2^-16445 gives 1 and
    // -16445. Zero keeps its sign as the significand, its exponent is minus infinity, and it alone
    // raises zero-divide.
    const struct {
        X87Value x, st0, st1;
        uint32_t zeroDivide;
    } rows[] = {
        {integer(12), kOneAndHalf, integer(3), 0},
        {kMinusZero, kMinusZero, kMinusInf, 1},
        {kMinusInf, kMinusInf, kInf, 0},
        {kDenormal, kOne, integer(-16445), 0},
        {kSignallingNaN, {0x7FFF, 0xE000000000000000ull}, {0x7FFF, 0xE000000000000000ull}, 0},
        {kUnnormal, kIndefinite, kIndefinite, 0},
    };
    for (const auto& row : rows) {
        // REG_TEMP1 holds the top as it is after the push. The operand lies one above it, in
        // register 3, where the exponent replaces it; the significand goes to register 2.
        setPhysical(3, row.x);
        set(REG_TEMP1, 2);
        float_exception_flags = 0;
        subst_fxtract80(&thread_, block());
        EXPECT_EQ(row.st0, physical(2)) << row.x;
        EXPECT_EQ(row.st1, physical(3)) << row.x;
        EXPECT_EQ(row.zeroDivide, (float_exception_flags & float_flag_divbyzero) ? 1u : 0u) << row.x;
    }
}

// C3 C2 C1 C0 as the host's FXAM sets them.
TEST_P(X87ExtendedSubstituteTest, ExamineClassifiesAsTheX87)
{
    // Taken as C3 C2 C0, with C1 the sign, zero is 100, denormal 110, normal 010, infinity 011,
    // NaN 001 and an unsupported encoding 000. The pseudo-denormal counts as a denormal, whereas
    // the other pseudo encodings and the unnormal are unsupported.
    const struct {
        X87Value x;
        uint32_t c3, c2, c1, c0;
    } rows[] = {
        {kMinusZero, 1, 0, 1, 0}, {kDenormal, 1, 1, 0, 0}, {kPseudoDenormal, 1, 1, 0, 0},
        {kOne, 0, 1, 0, 0},       {kMinusInf, 0, 1, 1, 1}, {kQuietNaN, 0, 0, 0, 1},
        {kUnnormal, 0, 0, 0, 0},  {kPseudoNaN, 0, 0, 0, 0}, {kPseudoInfinity, 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        // Bit p of the mask marks physical register p as in use. The last case clears only bit 1
        // (0xFD), and the register then reports empty even though it holds minus zero.
        setPhysical(1, row.x);
        set(REG_TEMP1, 1);
        set(REG_FPTAG, 1u << 1);
        subst_fxam80(&thread_, block());
        EXPECT_EQ(row.c3, get(REG_FPC3)) << row.x;
        EXPECT_EQ(row.c2, get(REG_FPC2)) << row.x;
        EXPECT_EQ(row.c1, get(REG_FPC1)) << row.x;
        EXPECT_EQ(row.c0, get(REG_FPC0)) << row.x;
    }
    // An empty register (by the in-use mask the front end passes): 1 0 1, C1 its sign.
    setPhysical(1, kMinusZero);
    set(REG_FPTAG, 0xFD);
    subst_fxam80(&thread_, block());
    EXPECT_EQ(get(REG_FPC3), 1u);
    EXPECT_EQ(get(REG_FPC2), 0u);
    EXPECT_EQ(get(REG_FPC1), 1u);
    EXPECT_EQ(get(REG_FPC0), 1u);
}

// The double registers' FXAM: a double denormal widens to a normal x87 number.
TEST_P(X87ExtendedSubstituteTest, ExamineClassifiesDoubleRegisters)
{
    // The last row differs from minus infinity only in the lowest fraction bit, so the whole
    // fraction decides between infinity and NaN.
    const struct {
        uint64_t x;
        uint32_t c3, c2, c1, c0;
    } rows[] = {
        {0x8000000000000000ull, 1, 0, 1, 0}, {0x0000000000000001ull, 0, 1, 0, 0},
        {0x3FF0000000000000ull, 0, 1, 0, 0}, {0xFFF0000000000000ull, 0, 1, 1, 1},
        {0x7FF8000000000000ull, 0, 0, 0, 1}, {0xFFF0000000000001ull, 0, 0, 1, 1},
    };
    for (const auto& row : rows) {
        // A physical register takes four slots, and a double occupies the first pair.
        storeRegisterSlotPair(thread_.registerBlock, REG_FP0 + 4 * 5, row.x);
        set(REG_TEMP1, 5);
        set(REG_FPTAG, 1u << 5);
        subst_fxamD(&thread_, block());
        EXPECT_EQ(row.c3, get(REG_FPC3)) << std::hex << row.x;
        EXPECT_EQ(row.c2, get(REG_FPC2)) << std::hex << row.x;
        EXPECT_EQ(row.c1, get(REG_FPC1)) << std::hex << row.x;
        EXPECT_EQ(row.c0, get(REG_FPC0)) << std::hex << row.x;
    }
    // An empty register: 1 0 1, C1 its sign.
    storeRegisterSlotPair(thread_.registerBlock, REG_FP0 + 4 * 5, 0x3FF0000000000000ull);
    set(REG_FPTAG, 0xDF);
    subst_fxamD(&thread_, block());
    EXPECT_EQ(get(REG_FPC3), 1u);
    EXPECT_EQ(get(REG_FPC2), 0u);
    EXPECT_EQ(get(REG_FPC1), 0u);
    EXPECT_EQ(get(REG_FPC0), 1u);
}

TEST_P(X87ExtendedSubstituteTest, EnvironmentAndSaveImages)
{
    set(REG_FPCW, 0x037F);
    set(REG_FPRM, 3);
    set(REG_FPC0, 1);
    set(REG_FPC1, 0);
    set(REG_FPC2, 0);
    set(REG_FPC3, 1);
    set(REG_FPTAG, 0x80);
    setPhysical(7, kOne);
    operands(5);
    subst_fnstenv80(&thread_, block());
    // The rounding control in the image comes from REG_FPRM: 0x037F with 3 in bits 10 and 11 is
    // 0x0F7F. The upper halves of these three image words are ones.
    EXPECT_EQ(0xFFFF0F7Fu, little(kOperand, 4));
    // C3 gives 0x4000, the top 5 << 11 gives 0x2800 and C0 gives 0x0100, together 0x6900.
    EXPECT_EQ(0xFFFF6900u, little(kOperand + 4, 4));
    // Two tag bits per physical register, with register 7 highest: 00 for a valid number, 01 for
    // zero, 11 for empty. The tag follows the value held at the store, so changing register 7 to
    // zero turns 0x3FFF into 0x7FFF.
    EXPECT_EQ(0xFFFF3FFFu, little(kOperand + 8, 4));
    setPhysical(7, kZero);
    subst_fnstenv80(&thread_, block());
    EXPECT_EQ(0xFFFF7FFFu, little(kOperand + 8, 4));

    const X87Value values[8] = {kOne, kUnnormal, kPseudoNaN, kMinusZero, kDenormal, kInf, integer(7), kIndefinite};
    for (unsigned p = 0; p < 8; ++p)
        setPhysical(p, values[p]);
    set(REG_FPIE, 1);
    operands(5);
    subst_fnsave80(&thread_, block());
    // The image lists registers in stack order after a 28-byte environment, ten bytes each. With
    // the top at 5, entry 3 at offset 58 is physical register 0.
    for (unsigned k = 0; k < 8; ++k) {
        const X87Value v = values[(5 + k) & 7];
        EXPECT_EQ(v.m, little(kOperand + 28 + 10 * k, 8)) << k;
        EXPECT_EQ(v.se, little(kOperand + 36 + 10 * k, 2)) << k;
    }
    EXPECT_EQ(0x037Fu, get(REG_FPCW));
    EXPECT_EQ(0u, get(REG_FPRM));
    EXPECT_EQ(0u, get(REG_FPC0) | get(REG_FPC1) | get(REG_FPC2) | get(REG_FPC3));
    EXPECT_EQ(0u, get(REG_FPIE)) << "FNSAVE clears the exception flags, as FNINIT";

    // Wiping the registers means the values can only come from the image. The status word passed
    // is 0, so it is the top of 5 in REG_FP_STACK_TOP that brings each value back to its own
    // register.
    for (unsigned p = 0; p < 8; ++p)
        setPhysical(p, kZero);
    set(REG_FP_STACK_TOP, 5);
    set(REG_TEMP1, kOperand + 28); // the registers of the image
    set(REG_TEMP3, 0);             // its status word
    subst_frstor80(&thread_, block());
    for (unsigned p = 0; p < 8; ++p)
        EXPECT_EQ(values[p], physical(p)) << p;
}

TEST_P(X87ExtendedSubstituteTest, WideningFromDoublesIsExact)
{
    const uint64_t doubles[8] = {0x3FF0000000000000ull, 0x8000000000000000ull, 0x0000000000000001ull,
                                 0x7FF0000000000000ull, 0x7FF4000000000000ull, 0xC00921FB54442D18ull, 0, 0};
    // The smallest double denormal, 2^-1074, becomes a normal number with exponent 0x3FFF - 1074 =
    // 0x3BCD. The signalling NaN comes back quiet: its significand 0xA000000000000000 gains bit 62
    // and becomes 0xE000000000000000.
    const X87Value expected[8] = {kOne, kMinusZero, {0x3BCD, 0x8000000000000000ull}, kInf,
                                  {0x7FFF, 0xE000000000000000ull}, {0xC000, 0xC90FDAA22168C000ull}, kZero,
                                  integer(-9007199254740992LL)};
    for (unsigned p = 0; p < 8; ++p)
        storeRegisterSlotPair(thread_.registerBlock, REG_FP0 + 4 * p, doubles[p]);
    // Replaces the zero just stored from doubles[7] with -2^53, the value that expected[7] stands
    // for.
    storeRegisterSlotPair(thread_.registerBlock, REG_FP0 + 4 * 7, 0xC340000000000000ull);
    convertX87StackToExtended(&thread_, block());
    for (unsigned p = 0; p < 8; ++p)
        EXPECT_EQ(expected[p], physical(p)) << p;
}

INSTANTIATE_TEST_SUITE_P(BothFileOrders, X87ExtendedSubstituteTest,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER), uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
