// One FPREM or FPREM1 step against this machine's x87: the new ST(0) and C0 to C3, from a
// status word whose C0 and C3 a compare of a NaN has set, so that what a step leaves as it was
// shows apart from what it clears.
#include "softfloat/X87Remainder.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

namespace {

struct Step {
    floatx80 value;
    unsigned conditions; // C0 1, C1 2, C2 4, C3 8
};

unsigned conditionsOf(unsigned short sw)
{
    return ((sw >> 8) & 1) | ((sw >> 9) & 1) << 1 | ((sw >> 10) & 1) << 2 | ((sw >> 14) & 1) << 3;
}

Step hostStep(floatx80 a, floatx80 b, bool isFprem1)
{
    unsigned char A[10], B[10], R[10];
    memcpy(A, &a.low, 8);
    memcpy(A + 8, &a.high, 2);
    memcpy(B, &b.low, 8);
    memcpy(B + 8, &b.high, 2);
    unsigned short sw;
    const double nan = __builtin_nan("");
    if (isFprem1)
        __asm__ volatile("fninit\n\tfldl %4\n\tfld1\n\tfcompp\n\tfldt %2\n\tfldt %3\n\tfprem1\n\t"
                         "fnstsw %1\n\tfstpt %0\n\tfstp %%st(0)"
                         : "=m"(R), "=m"(sw) : "m"(B), "m"(A), "m"(nan));
    else
        __asm__ volatile("fninit\n\tfldl %4\n\tfld1\n\tfcompp\n\tfldt %2\n\tfldt %3\n\tfprem\n\t"
                         "fnstsw %1\n\tfstpt %0\n\tfstp %%st(0)"
                         : "=m"(R), "=m"(sw) : "m"(B), "m"(A), "m"(nan));
    Step s;
    memcpy(&s.value.low, R, 8);
    memcpy(&s.value.high, R + 8, 2);
    s.conditions = conditionsOf(sw);
    return s;
}

// The same step here: C0 and C3 set and C1 clear before it, as the compare leaves them.
Step softStep(floatx80 a, floatx80 b, bool isFprem1)
{
    const X87RemainderOutcome out = x87PartialRemainder(a, b, isFprem1, 0);
    unsigned conditions = out.quotientBitsSet ? unsigned(out.c0 | out.c1 << 1 | out.c3 << 3) : 1u | 8u;
    return {out.value, conditions | unsigned(out.c2) << 2};
}

constexpr floatx80 x(uint16_t high, uint64_t low) { return floatx80{low, high}; }

TEST(X87PartialRemainderOracle, OneStepAndItsConditionCodes)
{
    const struct {
        floatx80 a, b;
    } rows[] = {
        {x(0xC000, 0x8000000000000000ull), x(0x0001, 0x8000000000000001ull)}, // -2 by the least normal above 2^-16382
        {x(0x4001, 0xE000000000000000ull), x(0xC000, 0x8000000000000000ull)}, // 7 by -2
        {x(0xC001, 0xE000000000000000ull), x(0x4000, 0x8000000000000000ull)}, // -7 by 2
        {x(0x4001, 0xB000000000000000ull), x(0x3FFF, 0x8000000000000000ull)}, // 5.5 by 1
        {x(0x4001, 0xA000000000000000ull), x(0x3FFF, 0xC000000000000000ull)}, // 5 by 1.5
        {x(0x4040, 0xC90FDAA22168C235ull), x(0x4000, 0xC90FDAA22168C235ull)}, // 2^65 pi by pi: partial
        {x(0x7FFE, 0xFFFFFFFFFFFFFFFFull), x(0x4000, 0xC000000000000000ull)}, // the largest by 3: partial
        {x(0xBFFE, 0x8000000000000000ull), x(0x3F00, 0xABCDEF0123456789ull)}, // -0.5 far above: partial
        {x(0x0000, 0x0000000000000000ull), x(0x4001, 0xA000000000000000ull)}, // 0 by 5
        {x(0x8000, 0x0000000000000000ull), x(0x4001, 0xA000000000000000ull)}, // -0 by 5
        {x(0x3FFF, 0x8000000000000000ull), x(0x7FFF, 0x8000000000000000ull)}, // 1 by infinity
        {x(0x7FFF, 0x8000000000000000ull), x(0x3FFF, 0x8000000000000000ull)}, // infinity by 1
        {x(0x3FFF, 0x8000000000000000ull), x(0x0000, 0x0000000000000000ull)}, // 1 by 0
        {x(0x7FFF, 0xC000000000000000ull), x(0x3FFF, 0x8000000000000000ull)}, // a NaN by 1
        {x(0x3FFF, 0x8000000000000000ull), x(0xFFFF, 0xE000000000000000ull)}, // 1 by a NaN
        {x(0x0000, 0x0000000000123456ull), x(0x0000, 0x0000000000000100ull)}, // denormals
        {x(0x3FC0, 0x8000000000000001ull), x(0x0000, 0x4000000000000000ull)}, // a denormal divisor, 63 binades
        // Denormal divisors 64 or more binades below the dividend: partial steps.
        {x(0x0040, 0x8000000000000001ull), x(0x0000, 0x4000000000000000ull)},
        {x(0x0041, 0xC000000000000003ull), x(0x0000, 0x4000000000000000ull)},
        {x(0x0050, 0xFFFFFFFFFFFFFFFFull), x(0x0000, 0x4000000000000001ull)},
        {x(0x0041, 0x8000000000000000ull), x(0x0000, 0x0000000000000001ull)},
        {x(0x0080, 0x9234567812345678ull), x(0x0000, 0x0000000000000003ull)},
        {x(0x3FFF, 0x8000000000000000ull), x(0x0000, 0x7FFFFFFFFFFFFFFFull)},
        {x(0xBFFF, 0xC90FDAA22168C235ull), x(0x8000, 0x0000000123456789ull)},
        {x(0x7FFE, 0xFFFFFFFFFFFFFFFFull), x(0x0000, 0x0000000000000001ull)},
        {x(0x0001, 0x8000000000000000ull), x(0x0000, 0x0000000000000001ull)}, // 63 binades
        {x(0x0002, 0x8000000000000000ull), x(0x0000, 0x0000000000000001ull)}, // 64 binades
        // Pseudo-denormal dividends (exponent 0, integer bit set).
        {x(0x0000, 0x8000000000000001ull), x(0x7FFF, 0x8000000000000000ull)}, // by infinity
        {x(0x8000, 0xC000000000000000ull), x(0xFFFF, 0x8000000000000000ull)}, // by -infinity
        {x(0x0000, 0x8000000000000000ull), x(0x3FFF, 0x8000000000000000ull)}, // by 1
        {x(0x0000, 0x8000000000000003ull), x(0x0000, 0x0000000000000002ull)}, // by a denormal
    };
    for (const auto& row : rows)
        for (bool isFprem1 : {false, true}) {
            const Step expected = hostStep(row.a, row.b, isFprem1);
            const Step got = softStep(row.a, row.b, isFprem1);
            EXPECT_EQ(expected.value.high, got.value.high) << std::hex << row.a.high << ":" << row.a.low << " "
                                                           << row.b.high << ":" << row.b.low << " " << isFprem1;
            EXPECT_EQ(expected.value.low, got.value.low) << std::hex << row.a.high << ":" << row.a.low << " "
                                                         << row.b.high << ":" << row.b.low << " " << isFprem1;
            EXPECT_EQ(expected.conditions, got.conditions) << std::hex << row.a.high << ":" << row.a.low << " "
                                                           << row.b.high << ":" << row.b.low << " " << isFprem1;
        }
}

} // namespace
