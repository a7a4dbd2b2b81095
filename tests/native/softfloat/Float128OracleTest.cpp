// The 128-bit routines and the conversions between 80 and 128 bits against GCC's __float128.
#include "OracleComparison.h"
#include "QuadOracle.h"

namespace softfloattest {
namespace {

// The last argument is the rounding mode, 0 to 3 in these tests.
typedef float128 (*Binary)(float128, float128, int8);
// Returns the exception flags along with the value, so both can be compared.
typedef x87oracle::Result<float128> (*BinaryReference)(float128, float128, int);

// The library's NaNs follow the x87 (default NaN negative, quiet over signalling); libgcc
// chooses differently, so for NaN results only NaN-ness and the flags are compared.
float128 canonicalNaN(float128 a)
{
    // Applied to both sides of a comparison, this makes any two NaNs equal whatever their sign and
    // payload; other values pass unchanged.
    return float128_is_nan(a) ? makeFloat128(0x7FFF800000000000ull, 0) : a;
}

// Each mode runs every ordered pair of edge values, so both operand orders are covered, and then
// the random pairs.
void compareBinary(const char* name, Binary routine, BinaryReference reference, uint64_t seed)
{
    DifferenceLog log(name);
    auto compare = [&](float128 a, float128 b, int mode) {
        auto got = runLibrary([&] { return routine(a, b, mode); });
        auto expected = reference(a, b, mode);
        log.check(show(a) + " " + show(b), mode, canonicalNaN(got.value), got.flags,
                  canonicalNaN(expected.value), expected.flags);
    };
    const auto& edges = float128EdgeValues();
    // Created outside the mode loop, so each mode goes on with new random operands while the edge
    // pairs repeat.
    ValueGenerator generator(seed);
    for (int mode = 0; mode < 4; ++mode) {
        for (float128 a : edges) {
            for (float128 b : edges) {
                compare(a, b, mode);
            }
        }
        for (int i = 0; i < randomCasesPerMode; ++i) {
            float128 a = generator.float128Value();
            // The second operand is derived from the first. Two unrelated 15-bit exponents would
            // mostly lie further apart than the 113 bits of a significand, and a sum would then be
            // little more than the larger operand.
            compare(a, generator.float128Near(a), mode);
        }
    }
}

// Each routine has its own fixed seed, so its failures repeat even when its test is run alone.
TEST(Float128Oracle, AddMatchesFloat128) { compareBinary("float128_add", float128_add, quadoracle::add, 21); }
TEST(Float128Oracle, SubMatchesFloat128) { compareBinary("float128_sub", float128_sub, quadoracle::sub, 22); }
TEST(Float128Oracle, MulMatchesFloat128) { compareBinary("float128_mul", float128_mul, quadoracle::mul, 23); }
TEST(Float128Oracle, DivMatchesFloat128) { compareBinary("float128_div", float128_div, quadoracle::div, 24); }

TEST(Float128Oracle, RemMatchesRemainderq)
{
    // The routine takes no rounding mode, so the log gets a constant 0 for it.
    DifferenceLog log("float128_rem");
    ValueGenerator generator(25);
    auto compare = [&](float128 a, float128 b) {
        auto got = runLibrary([&] { return float128_rem(a, b); });
        float128 expected = quadoracle::rem(a, b);
        // The remainder is exact: no flag unless an operand is invalid.
        int expectedFlags = float128_is_signaling_nan(a) || float128_is_signaling_nan(b) ? float_flag_invalid : 0;
        // A NaN from two operands that are not NaN means the operation itself was invalid, such as
        // 1 rem 0 or infinity rem 1.
        if (float128_is_nan(expected) && !float128_is_nan(a) && !float128_is_nan(b)) {
            expectedFlags = float_flag_invalid;
        }
        log.check(show(a) + " " + show(b), 0, canonicalNaN(got.value), got.flags, canonicalNaN(expected),
                  expectedFlags);
    };
    for (float128 a : float128EdgeValues()) {
        for (float128 b : float128EdgeValues()) {
            compare(a, b);
        }
    }
    for (int i = 0; i < randomCasesPerMode; ++i) {
        float128 a = generator.float128Value();
        compare(a, generator.float128Near(a));
    }
}

TEST(Float128Oracle, RoundToIntMatchesRintq)
{
    DifferenceLog log("float128_round_to_int");
    ValueGenerator generator(26);
    // A copy, since random values are appended; every mode then rounds the same list.
    std::vector<float128> values = float128EdgeValues();
    for (int i = 0; i < randomCasesPerMode; ++i) {
        values.push_back(generator.float128Value());
    }
    for (int mode = 0; mode < 4; ++mode) {
        for (float128 a : values) {
            auto got = runLibrary([&] { return float128_round_to_int(a, mode); });
            // The reference returns a bare value, so the expected flags are worked out from
            // operand and result. 2.5 rounded to nearest becomes 2 and is inexact; 3 and infinity
            // stay as they are and raise nothing.
            float128 expected = quadoracle::roundToInt(a, mode);
            // Inexact exactly when a finite value changed; invalid only for a signalling NaN.
            int expectedFlags = float128_is_signaling_nan(a) ? float_flag_invalid : 0;
            if (!float128_is_nan(a) && !same(a, expected)) {
                expectedFlags = float_flag_inexact;
            }
            log.check(show(a), mode, canonicalNaN(got.value), got.flags, canonicalNaN(expected), expectedFlags);
        }
    }
}

TEST(Float128Oracle, ToInt32RoundToZeroMatchesConversionInRange)
{
    DifferenceLog log("float128_to_int32_round_to_zero");
    ValueGenerator generator(27);
    std::vector<float128> values = float128EdgeValues();
    for (int i = 0; i < randomCasesPerMode; ++i) {
        // The exponent field is then replaced by one from 0x3FF0 to 0x401F, keeping sign and
        // fraction. With the bias 0x3FFF the magnitudes run from 2^-15 to just below 2^33, so
        // fractions below 1, ordinary integers and overflows all occur. Field 0x401E, 2^31, is
        // where positive values stop fitting.
        float128 a = generator.float128Value();
        // Mostly magnitudes around the 32-bit range.
        a.high = (a.high & 0x8000FFFFFFFFFFFFull) | ((0x3FF0ull + generator.next() % 48) << 48);
        values.push_back(a);
    }
    for (float128 a : values) {
        auto got = runLibrary([&] { return float128_to_int32_round_to_zero(a); });
        auto expected = quadoracle::toInt32RoundToZero(a);
        // Out of range the x87 convention holds: the indefinite, invalid.
        if (expected.flags & float_flag_invalid) {
            // Replaces whatever value the reference gave for an operand that does not fit, and the
            // next line leaves invalid as the only flag, without inexact.
            expected.value = (int32)0x80000000u;
            expected.flags = float_flag_invalid;
        }
        log.check(show(a), 0, got.value, got.flags, expected.value, expected.flags);
    }
}

TEST(Float128Oracle, ToFloatx80MatchesConversion)
{
    DifferenceLog log("float128_to_floatx80");
    ValueGenerator generator(28);
    std::vector<float128> values = float128EdgeValues();
    for (int i = 0; i < randomCasesPerMode; ++i) {
        values.push_back(generator.float128Value());
    }
    for (int mode = 0; mode < 4; ++mode) {
        for (float128 a : values) {
            auto got = runLibrary([&] { return float128_to_floatx80(a, mode); });
            auto expected = quadoracle::toFloatx80(a, mode);
            // Unlike in the arithmetic tests, NaN results are passed on without canonicalNaN, so
            // their sign and payload are not evened out first.
            log.check(show(a), mode, got.value, got.flags, expected.value, expected.flags);
        }
    }
}

TEST(Float128Oracle, FromFloatx80MatchesConversion)
{
    DifferenceLog log("floatx80_to_float128");
    ValueGenerator generator(29);
    std::vector<floatx80> values;
    // libgcc reads a pseudo-denormal as a denormal of half its value; those have a table below.
    for (floatx80 a : floatx80EdgeValues()) {
        // A nonzero exponent field needs the integer bit set, and a zero field needs it clear.
        // This drops pseudo-denormals and also the invalid encodings, such as field 0x3FFF with
        // significand 0x4000000000000000, which have their own test below.
        bool supported = (a.high & 0x7FFF) ? (a.low >> 63) != 0 : (a.low >> 63) == 0;
        if (supported) {
            values.push_back(a);
        }
    }
    for (int i = 0; i < randomCasesPerMode; ++i) {
        values.push_back(generator.floatx80Finite());
    }
    for (floatx80 a : values) {
        // No rounding mode is needed: the 64-bit significand fits in 113 bits and the exponent
        // range is the same, so widening is exact.
        auto got = runLibrary([&] { return floatx80_to_float128(a); });
        auto expected = quadoracle::fromFloatx80(a);
        log.check(show(a), 0, got.value, got.flags, expected.value, expected.flags);
    }
}

TEST(Float128, PseudoDenormalsWidenByTheirValue)
{
    // A pseudo-denormal weighs as much as the normal with exponent field 1 and the same bits.
    struct Case {
        floatx80 a;
        float128 expected;
    };
    // In the second case the field becomes 1 and the integer bit is dropped, leaving the fraction
    // 0x4000000000000001. Shifted left by 49 to fill 112 bits, its top bit becomes the 8 in
    // 0x8001800000000000 and its lowest bit gives the low word 0x0002000000000000.
    const Case cases[] = {
        {makeFloatx80(0x0000, 0x8000000000000000ull), makeFloat128(0x0001000000000000ull, 0)},
        {makeFloatx80(0x8000, 0xC000000000000001ull), makeFloat128(0x8001800000000000ull, 0x0002000000000000ull)},
        {makeFloatx80(0x0000, 0xFFFFFFFFFFFFFFFFull), makeFloat128(0x0001FFFFFFFFFFFFull, 0xFFFE000000000000ull)},
    };
    for (const Case& c : cases) {
        auto got = runLibrary([&] { return floatx80_to_float128(c.a); });
        EXPECT_TRUE(same(got.value, c.expected)) << show(c.a) << " gave " << show(got.value);
        EXPECT_EQ(0, got.flags);
    }
}

TEST(Float128, InvalidEncodingsWidenToTheDefaultNaN)
{
    // In order: an unnormal, whose integer bit is clear; an infinity without its integer bit; and
    // a NaN without it.
    for (floatx80 a : {makeFloatx80(0x3FFF, 0x4000000000000000ull), makeFloatx80(0x7FFF, 0),
                       makeFloatx80(0xFFFF, 0x0000000000000001ull)}) {
        auto got = runLibrary([&] { return floatx80_to_float128(a); });
        // The expected NaN is negative although the first two inputs are positive: the input's
        // sign is not carried over.
        EXPECT_TRUE(same(got.value, makeFloat128(0xFFFF800000000000ull, 0))) << show(a) << " " << show(got.value);
        EXPECT_EQ(float_flag_invalid, got.flags);
    }
}

TEST(Float128Oracle, FromInt32MatchesConversion)
{
    DifferenceLog log("int32_to_float128");
    ValueGenerator generator(30);
    std::vector<int64> values = integerEdgeValues();
    for (int i = 0; i < randomCasesPerMode; ++i) {
        values.push_back(generator.integerValue());
    }
    for (int64 v : values) {
        // Keeps the low 32 bits of the 64-bit test values, so 2^32 + 5 is tested as 5.
        int32 v32 = (int32)v;
        // Every 32-bit integer fits exactly in a 113-bit significand, so there is no rounding mode
        // to vary.
        auto got = runLibrary([&] { return int32_to_float128(v32); });
        auto expected = quadoracle::fromInt32(v32);
        log.check(show(v32), 0, got.value, got.flags, expected.value, expected.flags);
    }
}

} // namespace
} // namespace softfloattest
