// The library's own rules, where the x87 is no oracle or the callers depend on an exact result:
// integer indefinites and saturation, NaN choice, invalid encodings, exact zeros' signs, the
// remainder, the float128 rounding contract of its helper, and flags kept per thread.
#include "softfloat/SoftFloatInternals.h"
#include "softfloat/softfloat.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Fixes the exact bits and flags the library must return for inputs on the border of its rules.
// The named encodings below are shared by the tests, which call a routine and compare through same
// and, where the rule includes exceptions, check float_exception_flags. Those flags accumulate, so
// a test that checks them clears them first. The later tests call the internal packing helpers
// directly, with significands and exponents in the form those helpers expect. This helper takes
// the high part first, though the structure stores the significand first.
constexpr floatx80 x80(bits16 high, bits64 low)
{
    return floatx80{low, high};
}

// Compares encodings, not values: a NaN matches itself and +0 differs from -0, the reverse of what
// floatx80_eq would say.
bool same(floatx80 a, floatx80 b)
{
    return a.high == b.high && a.low == b.low;
}

constexpr floatx80 one = x80(0x3FFF, 0x8000000000000000ull);
constexpr floatx80 two = x80(0x4000, 0x8000000000000000ull);
// 0xE000000000000000 is 1.75 with the integer bit at the top, and exponent 0x4001 scales it by 4,
// giving 7.
constexpr floatx80 seven = x80(0x4001, 0xE000000000000000ull);
constexpr floatx80 plusInfinity = x80(0x7FFF, 0x8000000000000000ull);
// The NaN produced by an invalid operation: sign set, integer and quiet bits set, no other
// payload.
constexpr floatx80 defaultNaN = x80(0xFFFF, 0xC000000000000000ull);
constexpr floatx80 quietNaN = x80(0x7FFF, 0xC000000000000005ull);
// Bit 62 is clear, which makes it signalling. Quieting sets that bit and keeps the payload,
// turning 0x8000000000000009 into 0xC000000000000009.
constexpr floatx80 signallingNaN = x80(0x7FFF, 0x8000000000000009ull);
// Exponent nonzero but integer bit clear. Read arithmetically it would be 0.5, yet the x87 rejects
// the encoding; the next two are its counterparts at the maximum exponent.
constexpr floatx80 unnormal = x80(0x3FFF, 0x4000000000000000ull);
constexpr floatx80 pseudoInfinity = x80(0x7FFF, 0);
constexpr floatx80 pseudoNaN = x80(0xFFFF, 0x4000000000000001ull);
// The integer bit is set although the exponent field is 0. Unlike the three encodings above, this
// one is a valid operand.
constexpr floatx80 pseudoDenormal = x80(0x0000, 0x8000000000000000ull);

// One row type serves both integer widths: expected is 64 bits wide, so 32-bit results are
// sign-extended into it. flags is the exact set, not a minimum.
struct IntegerCase {
    floatx80 value;
    int64 expected;
    int8 flags;
};

TEST(SoftFloatRules, Int32ConversionGivesTheIndefiniteForBothSigns)
{
    // Constant tables: nothing here relies on the C library to build them.
    static constexpr IntegerCase cases[] = {
        {x80(0x401E, 0x8000000000000000ull), (int32)0x80000000u, float_flag_invalid},   // 2^31
        {x80(0xC01E, 0x8000000000000000ull), (int32)0x80000000u, 0},                    // -2^31
        {x80(0xC01E, 0x8000000100000000ull), (int32)0x80000000u, float_flag_invalid},   // -2^31 - 1
        {x80(0x401D, 0xFFFFFFFE00000000ull), 0x7FFFFFFF, 0},                           // 2^31 - 1
        {plusInfinity, (int32)0x80000000u, float_flag_invalid},
        {quietNaN, (int32)0x80000000u, float_flag_invalid},
        {unnormal, (int32)0x80000000u, float_flag_invalid},
        {x80(0x4000, 0xA000000000000000ull), 2, float_flag_inexact},                     // 2.5 to even
    };
    // 2^31 and -2^31 both give 0x80000000, so only the invalid flag tells an out-of-range value
    // from a true result.
    for (const IntegerCase& c : cases) {
        // Without the reset, the flag from one row would fail the next row that expects 0.
        float_exception_flags = 0;
        EXPECT_EQ(c.expected, floatx80_to_int32(c.value, float_round_nearest_even))
            << std::hex << c.value.high << ":" << c.value.low;
        EXPECT_EQ(c.flags, float_exception_flags) << std::hex << c.value.high << ":" << c.value.low;
    }
}

TEST(SoftFloatRules, Int64ConversionGivesTheIndefiniteAndRoundToZeroSaturates)
{
    const floatx80 twoTo63 = x80(0x403E, 0x8000000000000000ull);
    const floatx80 minusTwoTo63 = x80(0xC03E, 0x8000000000000000ull);
    const floatx80 maxInt64 = x80(0x403D, 0xFFFFFFFFFFFFFFFEull);   // 2^63 - 1 exactly
    const floatx80 huge = x80(0x7FFE, 0x8000000000000000ull);
    EXPECT_EQ((int64)0x8000000000000000ull, floatx80_to_int64(twoTo63, float_round_nearest_even));
    EXPECT_EQ((int64)0x8000000000000000ull, floatx80_to_int64(minusTwoTo63, float_round_nearest_even));
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFll, floatx80_to_int64(maxInt64, float_round_nearest_even));
    // Passing the round-to-zero mode here still gives the indefinite for a large positive value.
    // The separate round_to_zero routine below saturates it to 0x7FFFFFFFFFFFFFFF, so the two are
    // not interchangeable.
    EXPECT_EQ((int64)0x8000000000000000ull, floatx80_to_int64(huge, float_round_to_zero));

    static constexpr IntegerCase truncations[] = {
        {huge, 0x7FFFFFFFFFFFFFFFll, float_flag_invalid},
        {plusInfinity, 0x7FFFFFFFFFFFFFFFll, float_flag_invalid},
        {twoTo63, 0x7FFFFFFFFFFFFFFFll, float_flag_invalid},
        {x80(0xFFFE, 0x8000000000000000ull), (int64)0x8000000000000000ull, float_flag_invalid},
        {minusTwoTo63, (int64)0x8000000000000000ull, 0},
        {quietNaN, (int64)0x8000000000000000ull, float_flag_invalid},
        {x80(0x403D, 0xFFFFFFFFFFFFFFFFull), 0x7FFFFFFFFFFFFFFFll, float_flag_inexact},   // 2^63 - 0.5
        {x80(0xC000, 0xF000000000000000ull), -3, float_flag_inexact},                     // -3.75
    };
    // Saturation follows the sign, except that a NaN goes to the negative limit even when its sign
    // is positive. -2^63 is representable and therefore raises nothing.
    for (const IntegerCase& c : truncations) {
        float_exception_flags = 0;
        EXPECT_EQ(c.expected, floatx80_to_int64_round_to_zero(c.value))
            << std::hex << c.value.high << ":" << c.value.low;
        EXPECT_EQ(c.flags, float_exception_flags) << std::hex << c.value.high << ":" << c.value.low;
    }
}

TEST(SoftFloatRules, Float64ToInt32SaturatesAndFloat64ToInt64GivesTheIndefinite)
{
    const float64 tenBillion = 0x4202A05F20000000ull;
    const float64 minusTenBillion = 0xC202A05F20000000ull;
    const float64 nan = 0x7FF8000000000000ull;
    const float64 minusTwoPointFive = 0xC004000000000000ull;
    EXPECT_EQ(0x7FFFFFFF, float64_to_int32(tenBillion, float_round_nearest_even));
    EXPECT_EQ((int32)0x80000000u, float64_to_int32(minusTenBillion, float_round_nearest_even));
    // A NaN takes the negative limit here as well, although this routine saturates.
    EXPECT_EQ((int32)0x80000000u, float64_to_int32(nan, float_round_nearest_even));
    // -2.5 is a tie, so nearest picks the even -2. Down gives -3 and up gives -2, which shows that
    // the mode applies to the signed value, not to the magnitude.
    EXPECT_EQ(-2, float64_to_int32(minusTwoPointFive, float_round_nearest_even));
    EXPECT_EQ(-3, float64_to_int32(minusTwoPointFive, float_round_down));
    EXPECT_EQ(-2, float64_to_int32(minusTwoPointFive, float_round_up));
    float_exception_flags = 0;
    EXPECT_EQ(0x7FFFFFFF, float64_to_int32(0x41E0000000100000ull, float_round_nearest_even));   // 2^31 + 0.5
    // Only invalid is set: the discarded half must not add inexact once the result is out of
    // range.
    EXPECT_EQ(float_flag_invalid, float_exception_flags);
    // This is 2^63, one past the largest int64. The 64-bit conversion returns the indefinite where
    // the 32-bit one above returned the positive limit.
    EXPECT_EQ((int64)0x8000000000000000ull, float64_to_int64(0x43E0000000000000ull, float_round_nearest_even));
    EXPECT_EQ((int64)0x8000000000000000ull, float64_to_int64(nan, float_round_nearest_even));
}

TEST(SoftFloatRules, NaNOperandsFollowTheX87)
{
    struct Case {
        floatx80 a, b, expected;
        int8 flags;
    };
    // The chosen NaN brings its own sign: 0xFFFF:8000000000000001 plus 0x7FFF:8000000000000009
    // picks the larger significand and gives 0x7FFF:C000000000000009. Two quiet NaNs raise no
    // flag; a signalling one raises invalid even when the quiet one is returned.
    static constexpr Case cases[] = {
        // a signalling NaN is quieted; the quiet one wins over it in either position
        {signallingNaN, one, x80(0x7FFF, 0xC000000000000009ull), float_flag_invalid},
        {signallingNaN, quietNaN, quietNaN, float_flag_invalid},
        {quietNaN, signallingNaN, quietNaN, float_flag_invalid},
        // two of a kind: the larger significand
        {quietNaN, defaultNaN, quietNaN, 0},
        {x80(0xFFFF, 0x8000000000000001ull), signallingNaN, x80(0x7FFF, 0xC000000000000009ull), float_flag_invalid},
        // invalid encodings give the default NaN, whatever the other operand
        {unnormal, one, defaultNaN, float_flag_invalid},
        {pseudoInfinity, one, defaultNaN, float_flag_invalid},
        {pseudoNaN, quietNaN, defaultNaN, float_flag_invalid},
        // invalid operations
        {plusInfinity, x80(0xFFFF, 0x8000000000000000ull), defaultNaN, float_flag_invalid},
    };
    for (const Case& c : cases) {
        float_exception_flags = 0;
        floatx80 r = floatx80_add(c.a, c.b, float_round_nearest_even);
        EXPECT_TRUE(same(c.expected, r)) << std::hex << c.a.high << ":" << c.a.low << " + " << c.b.high
                                         << ":" << c.b.low << " gave " << r.high << ":" << r.low;
        EXPECT_EQ(c.flags, float_exception_flags) << "DBG " << (&c - cases) << " " << std::hex << c.a.high << ":" << c.a.low << " + " << c.b.high;
    }
}

TEST(SoftFloatRules, InvalidEncodingsAreInvalidForEveryRoutine)
{
    // These encodings must be rejected before any arithmetic looks at their significands.
    for (floatx80 bad : {unnormal, pseudoInfinity, pseudoNaN}) {
        float_exception_flags = 0;
        EXPECT_TRUE(same(defaultNaN, floatx80_sqrt(bad, float_round_nearest_even)));
        EXPECT_TRUE(same(defaultNaN, floatx80_mul(one, bad, float_round_nearest_even)));
        EXPECT_TRUE(same(defaultNaN, floatx80_round_to_int(bad, float_round_nearest_even)));
        // The default NaN keeps its sign and quiet bit when narrowed, hence 0xFFF8000000000000
        // here and 0xFFC00000 below.
        EXPECT_EQ(0xFFF8000000000000ull, floatx80_to_float64(bad, float_round_nearest_even));
        EXPECT_EQ(0xFFC00000u, floatx80_to_float32(bad, float_round_nearest_even));
        // Equal bits do not help: an invalid encoding compares unequal even to itself.
        EXPECT_FALSE(floatx80_eq(bad, bad));
        // The flags gather over all the calls above, so this also shows that none of them raised
        // anything besides invalid.
        EXPECT_EQ(float_flag_invalid, float_exception_flags);
    }
}

TEST(SoftFloatRules, PseudoDenormalsAreReadAsDenormals)
{
    // 0x0000:8000000000000000 is worth 2^-16382, the smallest normal.
    const floatx80 smallestNormal = x80(0x0001, 0x8000000000000000ull);
    EXPECT_TRUE(floatx80_eq(pseudoDenormal, smallestNormal));
    // Adding zero rewrites the operand in its ordinary form: the exponent field goes from 0 to 1
    // and the significand stays.
    EXPECT_TRUE(same(smallestNormal, floatx80_add(pseudoDenormal, x80(0, 0), float_round_nearest_even)));
    // 2^-16382 doubled is 2^-16381, whose exponent field is 2.
    EXPECT_TRUE(same(x80(0x0002, 0x8000000000000000ull),
                     floatx80_add(pseudoDenormal, pseudoDenormal, float_round_nearest_even)));
    int32 exp;
    bits64 sig;
    normalizeFloatx80Subnormal(0x8000000000000000ull, &exp, &sig);
    // The integer bit is already in place, so nothing is shifted and the exponent is the 1 that
    // denormals share with the smallest normals.
    EXPECT_EQ(1, exp);
    normalizeFloatx80Subnormal(1, &exp, &sig);
    // Bit 0 has to move up 63 places, and 1 - 63 = -62.
    EXPECT_EQ(-62, exp);
    EXPECT_EQ(0x8000000000000000ull, sig);
}

TEST(SoftFloatRules, ExactZeroIsNegativeOnlyWhenRoundingDown)
{
    for (int8 mode = 0; mode < 4; ++mode) {
        floatx80 r = floatx80_sub(one, one, mode);
        // The sign of x - x depends on the mode alone: down gives -0, the other three give +0.
        EXPECT_EQ(mode == float_round_down ? 0x8000 : 0x0000, r.high) << "mode " << (int)mode;
        EXPECT_EQ(0u, r.low);
    }
}

TEST(SoftFloatRules, SimpleValuesConvertExactly)
{
    EXPECT_TRUE(same(x80(0xBFFF, 0x8000000000000000ull), int64_to_floatx80(-1)));
    // The magnitude 2^63 does not fit in an int64, so this input catches a conversion that negates
    // in signed arithmetic.
    EXPECT_TRUE(same(x80(0xC03E, 0x8000000000000000ull), int64_to_floatx80((int64)0x8000000000000000ull)));
    // 2^31 - 1 is 31 one bits; moved to the top they read 0xFFFFFFFE00000000, with exponent 0x3FFF
    // + 30 = 0x401D.
    EXPECT_TRUE(same(x80(0x401D, 0xFFFFFFFE00000000ull), int32_to_floatx80(0x7FFFFFFF)));
    EXPECT_EQ(0x3F800000u, floatx80_to_float32(one, float_round_nearest_even));
    // Rounding up must leave an exact value alone.
    EXPECT_EQ(0x3FF0000000000000ull, floatx80_to_float64(one, float_round_up));
    float128 q = int32_to_float128(-840);
    // 840 is 1.640625 * 2^9. The exponent field is 0x3FFF + 9 = 0x4008, 0xC008 with the sign, and
    // the fraction 0.640625 is 0xA4 / 256.
    EXPECT_EQ(0xC008A40000000000ull, q.high);
    EXPECT_EQ(0u, q.low);
    EXPECT_EQ(-840, float128_to_int32_round_to_zero(q));
}

TEST(SoftFloatRules, RemainderRoundsTheQuotientToNearestEven)
{
    const floatx80 minusOne = x80(0xBFFF, 0x8000000000000000ull);
    EXPECT_TRUE(same(minusOne, floatx80_rem(seven, two)));                    // 7 = 4 * 2 - 1
    EXPECT_TRUE(same(one, floatx80_rem(x80(0xC001, 0xE000000000000000ull), two)));   // -7 = -4 * 2 + 1
    // The exponents differ by 99, so the quotient is far wider than 64 bits and the remainder has
    // to come from repeated reduction. 2 is -1 modulo 3 and 100 is even, which leaves 1.
    EXPECT_TRUE(same(one, floatx80_rem(x80(0x4063, 0x8000000000000000ull),       // 2^100 mod 3
                                       x80(0x4000, 0xC000000000000000ull))));
    // A tie goes to the even quotient: 5 = 2 * 2 + 1, 3 = 2 * 1 + 1 -> -1.
    EXPECT_TRUE(same(one, floatx80_rem(x80(0x4001, 0xA000000000000000ull), two)));
    EXPECT_TRUE(same(minusOne, floatx80_rem(x80(0x4000, 0xC000000000000000ull), two)));
    // A zero remainder keeps the dividend's sign.
    EXPECT_TRUE(same(x80(0x8000, 0), floatx80_rem(x80(0xC001, 0x8000000000000000ull), two)));
}

TEST(SoftFloatRules, RoundAndPackFloat128FollowsItsContract)
{
    // Hidden bit at bit 48 of the first word, exponent one less than the field.
    float128 r = roundAndPackFloat128(0, 0x3FFE, 0x0001000000000000ull, 0, 0, float_round_nearest_even);
    // Packing adds the significand to the exponent field without removing the hidden bit, so
    // 0x3FFE becomes 0x3FFF. A caller that passes the true field would get twice the value.
    EXPECT_EQ(0x3FFF000000000000ull, r.high);
    EXPECT_EQ(0u, r.low);
    // Half a unit: a tie stays on the even last bit, goes up from an odd one.
    r = roundAndPackFloat128(0, 0x3FFE, 0x0001000000000000ull, 0, 0x8000000000000000ull, float_round_nearest_even);
    EXPECT_EQ(0u, r.low);
    r = roundAndPackFloat128(0, 0x3FFE, 0x0001000000000000ull, 1, 0x8000000000000000ull, float_round_nearest_even);
    EXPECT_EQ(2u, r.low);
    // A carry out of the significand raises the exponent.
    r = roundAndPackFloat128(1, 0x3FFE, 0x0001FFFFFFFFFFFFull, ~0ull, 1, float_round_down);
    // Rounding a negative value down increases its magnitude, so even the lowest extra bit counts.
    // The significand of all ones wraps to zero and the value becomes -2, with exponent 0x4000
    // plus the sign.
    EXPECT_EQ(0xC000000000000000ull, r.high);
    EXPECT_EQ(0u, r.low);
    // Below the normal range the value is denormalised, and underflow is raised when inexact.
    float_exception_flags = 0;
    r = roundAndPackFloat128(0, -1, 0x0001000000000000ull, 1, 0, float_round_to_zero);
    // Exponent -1 is one below the range, so the significand moves right one place: the hidden bit
    // lands on bit 47 and the 1 in the low word is shifted out, which makes the result inexact.
    EXPECT_EQ(0x0000800000000000ull, r.high);
    EXPECT_EQ(0u, r.low);
    EXPECT_EQ(float_flag_underflow | float_flag_inexact, float_exception_flags);
    // Overflow: infinity to nearest, the largest value toward zero.
    float_exception_flags = 0;
    r = roundAndPackFloat128(0, 0x7FFE, 0x0001000000000000ull, 0, 0, float_round_nearest_even);
    // 0x7FFE plus the hidden bit would reach 0x7FFF, the field reserved for infinities and NaNs,
    // so this is already an overflow.
    EXPECT_EQ(0x7FFF000000000000ull, r.high);
    EXPECT_EQ(float_flag_overflow | float_flag_inexact, float_exception_flags);
    r = roundAndPackFloat128(0, 0x7FFE, 0x0001000000000000ull, 0, 0, float_round_to_zero);
    EXPECT_EQ(0x7FFEFFFFFFFFFFFFull, r.high);
    EXPECT_EQ(~0ull, r.low);
}

TEST(SoftFloatRules, NormalizeRoundAndPackFloat128PlacesTheLeadingOne)
{
    // 1 in the lowest bit, at exponent 0x3FFE + 112: the value 1.
    float128 r = normalizeRoundAndPackFloat128(0, 0x3FFE + 112, 0, 1, float_round_nearest_even);
    // The leading one climbs 112 places to bit 48 and the exponent drops by the same 112 to
    // 0x3FFE, the packing form of 1.
    EXPECT_EQ(0x3FFF000000000000ull, r.high);
    EXPECT_EQ(0u, r.low);
    // A leading one above bit 48 shifts right and rounds: 2^113 + 1 rounds to 2^113 (a tie kept even).
    r = normalizeRoundAndPackFloat128(1, 0x3FFE, 0x0002000000000000ull, 1, float_round_nearest_even);
    // The one at bit 49 moves down one place and the exponent rises to 0x3FFF, which packs as
    // 0x4000. The low 1 becomes exactly half a unit, and the even significand stays.
    EXPECT_EQ(0xC000000000000000ull, r.high);
    EXPECT_EQ(0u, r.low);
    r = normalizeRoundAndPackFloat128(1, 0x3FFE, 0x0002000000000000ull, 1, float_round_down);
    EXPECT_EQ(0xC000000000000000ull, r.high);
    // The same negative input rounded down moves away from zero, so that half unit now raises the
    // last bit from 0 to 1.
    EXPECT_EQ(1u, r.low);
}

TEST(SoftFloatRules, ExceptionFlagsBelongToTheirThread)
{
    float_exception_flags = 0;
    int8 otherThreadFlags = 0;
    std::thread other([&] {
        // The new thread clears its own copy; the reset above applied only to the main thread.
        float_exception_flags = 0;
        // Only the flag matters, so the quotient is dropped. A finite nonzero value over zero
        // raises divide-by-zero and not invalid.
        floatx80_div(one, x80(0, 0), float_round_nearest_even);
        // Copied out because the thread's flags cannot be read from outside it.
        otherThreadFlags = float_exception_flags;
    });
    // The join must come before the checks: it makes the captured value visible here, and
    // destroying a thread that is still joinable would end the process.
    other.join();
    EXPECT_EQ(float_flag_divbyzero, otherThreadFlags);
    // If the flags were shared, the division in the other thread would show up here.
    EXPECT_EQ(0, float_exception_flags);
}

} // namespace
