// The 80-bit kernels where their answers are exact or follow from a symmetry, on every host.
#include "softfloat/ExtendedConstants.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/X87Functions.h"

#include <gtest/gtest.h>

namespace {

// Tests the 80-bit kernels at arguments whose answer can be written down as exact bits or compared
// with the kernel's own answer for the mirrored argument, so no recorded vectors are needed.
// Arguments are built from the constants, negated and power; results are compared by encoding,
// which tells -0 from +0. The cases with an exact or one-sided answer run through four rounding
// modes, while the symmetry and arctangent cases use mode 0.
bool same(floatx80 a, floatx80 b) { return a.high == b.high && a.low == b.low; }
// Flipping the sign bit works for zeros too: high 0x0000 becomes 0x8000. The braces take the
// significand first, then sign and exponent.
floatx80 negated(floatx80 a) { return floatx80{a.low, bits16(a.high ^ 0x8000)}; }
// 2^n has just the explicit integer bit set. For a normal number n must lie in -16382 to 16383,
// which gives exponent fields 1 to 0x7FFE.
floatx80 power(int n) { return floatx80{0x8000000000000000ull, bits16(0x3FFF + n)}; }

const floatx80 kZero = {0, 0}, kMinusZero = {0, 0x8000}, kOne = {0x8000000000000000ull, 0x3FFF};
const floatx80 kHalfPi = {0xC90FDAA22168C235ull, 0x3FFF};
// The same significand as kHalfPi with the exponent one higher, which doubles the value exactly.
const floatx80 kPi = {0xC90FDAA22168C235ull, 0x4000};

TEST(KernelEdges, LogarithmOfPowersOfTwoIsExact)
{
    for (int rm = 0; rm < 4; ++rm) {
        // The first and last n are the ends of the normal exponent range.
        for (int n : {-16382, -100, -1, 1, 2, 63, 1000, 16383})
            EXPECT_TRUE(same(int32_to_floatx80(n), extendedLog2(power(n), rm))) << n << " mode " << rm;
        EXPECT_TRUE(same(kZero, extendedLog2(kOne, rm))) << "log2 1 is +0, mode " << rm;
    }
}

TEST(KernelEdges, PowerOfTwoMinusOneAtTheEnds)
{
    for (int rm = 0; rm < 4; ++rm) {
        // The x87's 2^1 - 1 lies just below 1: rounded down or toward zero it is 1 - 2^-64.
        const floatx80 belowOne = {0xFFFFFFFFFFFFFFFFull, 0x3FFE};
        EXPECT_TRUE(same(rm == 1 || rm == 3 ? belowOne : kOne, extendedExp2MinusOne(kOne, rm))) << rm;
        // 2^-1 - 1 is exactly -0.5, so the rounding mode must not matter.
        EXPECT_TRUE(same(negated(power(-1)), extendedExp2MinusOne(negated(kOne), rm))) << rm;
        EXPECT_TRUE(same(kMinusZero, extendedExp2MinusOne(kMinusZero, rm))) << "-0 stays -0, mode " << rm;
        EXPECT_TRUE(same(kZero, extendedExp2MinusOne(kZero, rm))) << rm;
    }
}

TEST(KernelEdges, SineIsOddCosineEvenAndTheJointFormAgrees)
{
    // The first two arguments are neighbours, one unit in the last place apart; the third is pi/2
    // as rounded to this format and the fifth is 2^40.
    const floatx80 arguments[] = {{0xC8FDF3B645A1C800ull, 0x4000}, {0xC8FDF3B645A1C801ull, 0x4000},
                                  {0xC90FDAA22168C235ull, 0x3FFF}, {0x96C2E8CFA1B3F91Bull, 0x4001},
                                  {0x8000000000000000ull, 0x4027}, {0xB17217F7D1CF79ACull, 0x3FFE}};
    for (const floatx80& x : arguments) {
        // Mirrored bits can be expected in mode 0 only because rounding to nearest treats both
        // signs alike. Rounding down or up would push the two results to different magnitudes.
        EXPECT_TRUE(same(negated(extendedSin(x, 0)), extendedSin(negated(x), 0)));
        EXPECT_TRUE(same(extendedCos(x, 0), extendedCos(negated(x), 0)));
        floatx80 s, c;
        extendedSinCos(x, &s, &c, 0);
        EXPECT_TRUE(same(s, extendedSin(x, 0)));
        EXPECT_TRUE(same(c, extendedCos(x, 0)));
        EXPECT_TRUE(same(negated(extendedTan(x, 0)), extendedTan(negated(x), 0)));
    }
    EXPECT_TRUE(same(kMinusZero, extendedSin(kMinusZero, 0)));
    EXPECT_TRUE(same(kOne, extendedCos(kZero, 0)));
}

TEST(KernelEdges, ArctangentQuadrantsAndLimits)
{
    // The kernel takes x before y, and the rows follow that order. With these values y/x is 2^100
    // / 2^-100 = 2^200.
    const floatx80 huge = power(100), small = power(-100), three = {0xC000000000000000ull, 0x4000};
    const struct {
        floatx80 x, y, angle;
    } rows[] = {
        {small, huge, kHalfPi},            // |y/x| beyond 2^67
        {negated(small), huge, kHalfPi},   // whatever the sign of x
        {small, negated(huge), negated(kHalfPi)},
        {kZero, three, kHalfPi},           // y/x infinite
        {kMinusZero, negated(three), negated(kHalfPi)},
        {kZero, kZero, kHalfPi},           // y/x a NaN
        {negated(three), kZero, kPi},
        {negated(three), kMinusZero, negated(kPi)},
        {three, kZero, kZero},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(same(row.angle, extendedAtan(row.x, row.y, 0)))
            << std::hex << row.x.high << " " << row.y.high << " gives "
            << extendedAtan(row.x, row.y, 0).high << ":" << extendedAtan(row.x, row.y, 0).low;
    // The x87's answers for the operands the kernel leaves to its callers.
    EXPECT_TRUE(same(kZero, x87Arctangent(three, kZero, 0)));
    EXPECT_TRUE(same(kMinusZero, x87Arctangent(three, kMinusZero, 0)));
    // Both operands are zeros, and the sign of x decides: -0 gives pi here, whereas the kernel
    // alone answered pi/2 for two zeros above.
    EXPECT_TRUE(same(kPi, x87Arctangent(kMinusZero, kZero, 0)));
    EXPECT_TRUE(same(negated(kHalfPi), x87Arctangent(kZero, x87ConstantTable[9], 0)));
}

TEST(KernelEdges, UnbiasedExponent)
{
    EXPECT_EQ(0, floatx80UnbiasedExponent(kOne));
    // The sign bit must be masked out before the bias of 16383 is taken off.
    EXPECT_EQ(0, floatx80UnbiasedExponent(negated(kOne)));
    EXPECT_EQ(-16383, floatx80UnbiasedExponent(kZero));
    // A denormal is not normalised first: its exponent field is 0, so the answer is 0 - 16383, as
    // for zero.
    EXPECT_EQ(-16383, floatx80UnbiasedExponent(floatx80{1, 0}));
    // An exponent field of 0x7FFF gives 32767 - 16383 = 16384.
    EXPECT_EQ(16384, floatx80UnbiasedExponent(x87ConstantTable[8]));
    EXPECT_EQ(16384, floatx80UnbiasedExponent(x87ConstantTable[7]));
}

} // namespace
