// The 80-bit routines against the machine's x87: every pair of edge values and a seeded random
// run, in each rounding mode, result bits and exception flags.
#include "OracleComparison.h"

namespace softfloattest {
namespace {

// The library takes the rounding mode as int8 and the reference as int, so each side needs a
// pointer type of its own.
typedef floatx80 (*Binary)(floatx80, floatx80, int8);
typedef x87oracle::Result<floatx80> (*BinaryReference)(floatx80, floatx80, int);

// Runs the library routine and the reference on the same operands and hands both outcomes to one
// log, which covers all four modes. The routine goes through runLibrary because its result has to
// be paired with the exception flags it raised.
void compareBinary(const char* name, Binary routine, BinaryReference reference, uint64_t seed)
{
    DifferenceLog log(name);
    auto compare = [&](floatx80 a, floatx80 b, int mode) {
        auto got = runLibrary([&] { return routine(a, b, mode); });
        auto expected = reference(a, b, mode);
        log.check(show(a) + " " + show(b), mode, got.value, got.flags, expected.value, expected.flags);
    };
    const auto& edges = floatx80EdgeValues();
    // The generator is created outside the mode loop and keeps advancing, so each mode gets fresh
    // random pairs, while the edge pairs are the same in every mode.
    ValueGenerator generator(seed);
    for (int mode = 0; mode < 4; ++mode) {
        for (floatx80 a : edges) {
            // The full square is walked, so each pair is tried in both orders and each value
            // against itself. Order matters for subtraction, division and remainder.
            for (floatx80 b : edges) {
                compare(a, b, mode);
            }
        }
        for (int i = 0; i < randomCasesPerMode; ++i) {
            // The first operand is drawn in its own statement because the second is derived from
            // it. It also fixes the order of the two draws, which C++ would leave open between
            // arguments of one call.
            floatx80 a = generator.floatx80Value();
            compare(a, generator.floatx80Near(a), mode);
        }
    }
}

typedef floatx80 (*Unary)(floatx80, int8);
typedef x87oracle::Result<floatx80> (*UnaryReference)(floatx80, int);

// T is the result type and has to be named by the caller; the other two types are deduced, so
// plain functions and lambdas both fit. The reference must return something that converts to
// Result<T>.
template <typename T, typename Routine, typename Reference>
void compareUnary(const char* name, Routine routine, Reference reference, uint64_t seed)
{
    DifferenceLog log(name);
    auto compare = [&](floatx80 a, int mode) {
        auto got = runLibrary([&] { return routine(a, mode); });
        x87oracle::Result<T> expected = reference(a, mode);
        log.check(show(a), mode, got.value, got.flags, expected.value, expected.flags);
    };
    ValueGenerator generator(seed);
    for (int mode = 0; mode < 4; ++mode) {
        for (floatx80 a : floatx80EdgeValues()) {
            compare(a, mode);
        }
        for (int i = 0; i < randomCasesPerMode; ++i) {
            compare(generator.floatx80Value(), mode);
        }
    }
}

typedef flag (*Comparison)(floatx80, floatx80);
typedef x87oracle::Result<bool> (*ComparisonReference)(floatx80, floatx80);

// Comparisons do not round, so there is a single pass and the log is given mode 0.
void compareComparison(const char* name, Comparison routine, ComparisonReference reference, uint64_t seed)
{
    DifferenceLog log(name);
    auto compare = [&](floatx80 a, floatx80 b) {
        // The routine returns a flag, and testing it against zero makes any nonzero answer count
        // as true, to match the bool of the reference.
        auto got = runLibrary([&] { return routine(a, b) != 0; });
        auto expected = reference(a, b);
        log.check(show(a) + " " + show(b), 0, got.value, got.flags, expected.value, expected.flags);
    };
    const auto& edges = floatx80EdgeValues();
    // Both orders are needed here, since less-than and less-or-equal are not symmetric.
    for (floatx80 a : edges) {
        for (floatx80 b : edges) {
            compare(a, b);
        }
    }
    ValueGenerator generator(seed);
    for (int i = 0; i < randomCasesPerMode; ++i) {
        floatx80 a = generator.floatx80Value();
        compare(a, generator.floatx80Near(a));
    }
}

// The last argument is the seed. Each test in this group uses a different one, so the routines do
// not all see the same random pairs.
TEST(Floatx80Oracle, AddMatchesX87) { compareBinary("floatx80_add", floatx80_add, x87oracle::add, 1); }
TEST(Floatx80Oracle, SubMatchesX87) { compareBinary("floatx80_sub", floatx80_sub, x87oracle::sub, 2); }
TEST(Floatx80Oracle, MulMatchesX87) { compareBinary("floatx80_mul", floatx80_mul, x87oracle::mul, 3); }
TEST(Floatx80Oracle, DivMatchesX87) { compareBinary("floatx80_div", floatx80_div, x87oracle::div, 4); }

TEST(Floatx80Oracle, RemMatchesRepeatedFprem1)
{
    // A lambda without captures converts to a plain function pointer, so it can be passed as a
    // Binary.
    auto rem = [](floatx80 a, floatx80 b, int8 mode) { return floatx80_rem(a, b, mode); };
    compareBinary("floatx80_rem", rem, x87oracle::rem, 5);
}

TEST(Floatx80Oracle, SqrtMatchesX87)
{
    compareUnary<floatx80>("floatx80_sqrt", floatx80_sqrt, x87oracle::sqrt, 6);
}

TEST(Floatx80Oracle, RoundToIntMatchesFrndint)
{
    compareUnary<floatx80>("floatx80_round_to_int", floatx80_round_to_int, x87oracle::roundToInt, 7);
}

TEST(Floatx80Oracle, ToInt32MatchesFistp)
{
    compareUnary<int32>("floatx80_to_int32", floatx80_to_int32, x87oracle::toInt32, 8);
}

TEST(Floatx80Oracle, ToInt64MatchesFistp)
{
    compareUnary<int64>("floatx80_to_int64", floatx80_to_int64, x87oracle::toInt64, 9);
}

TEST(Floatx80Oracle, ToInt32RoundToZeroMatchesFisttp)
{
    // Truncation ignores the rounding mode, but compareUnary passes one, so both lambdas accept it
    // and drop it. The four passes then repeat the edge values and differ only in their random
    // ones.
    auto routine = [](floatx80 a, int) { return floatx80_to_int32_round_to_zero(a); };
    auto reference = [](floatx80 a, int) { return x87oracle::toInt32RoundToZero(a); };
    compareUnary<int32>("floatx80_to_int32_round_to_zero", routine, reference, 10);
}

TEST(Floatx80Oracle, ToInt64RoundToZeroMatchesFisttpInRange)
{
    // Out of range the library saturates where FISTTP gives the indefinite.
    auto routine = [](floatx80 a, int) { return floatx80_to_int64_round_to_zero(a); };
    auto reference = [](floatx80 a, int) {
        x87oracle::Result<int64> r = x87oracle::toInt64RoundToZero(a);
        // Matches positive finite values with the integer bit set. For example 2^63 is high
        // 0x403E, low 0x8000000000000000: FISTTP raises invalid, and the expected value becomes
        // the largest int64. Negative operands are left out because the indefinite already equals
        // the smallest int64. Encodings with a clear integer bit are left out too and keep the
        // indefinite.
        if ((r.flags & float_flag_invalid) && (a.high & 0x7FFF) <= 0x7FFE && (a.low >> 63) && !(a.high & 0x8000)) {
            r.value = 0x7FFFFFFFFFFFFFFFll;
        }
        // Positive infinity is the one operand with the top exponent that saturates. Any other low
        // word with this exponent is a NaN or an unsupported encoding and keeps the indefinite.
        if ((r.flags & float_flag_invalid) && (a.high & 0x7FFF) == 0x7FFF && a.low == 0x8000000000000000ull
            && !(a.high & 0x8000)) {
            r.value = 0x7FFFFFFFFFFFFFFFll;
        }
        // Only the value has been replaced, so the invalid flag of FISTTP must still be matched by
        // the library.
        return r;
    };
    compareUnary<int64>("floatx80_to_int64_round_to_zero", routine, reference, 11);
}

TEST(Floatx80Oracle, ToFloat32MatchesFstp)
{
    compareUnary<float32>("floatx80_to_float32", floatx80_to_float32, x87oracle::toFloat32, 12);
}

TEST(Floatx80Oracle, ToFloat64MatchesFstp)
{
    compareUnary<float64>("floatx80_to_float64", floatx80_to_float64, x87oracle::toFloat64, 13);
}

// FUCOM raises invalid for signaling NaNs but not for quiet ones, while FCOM raises it for both.
// Comparing 1 with a quiet NaN is therefore false in all three tests, but only the two ordered
// ones expect the flag.
TEST(Floatx80Oracle, EqMatchesFucom) { compareComparison("floatx80_eq", floatx80_eq, x87oracle::eq, 14); }
TEST(Floatx80Oracle, LeMatchesFcom) { compareComparison("floatx80_le", floatx80_le, x87oracle::le, 15); }
TEST(Floatx80Oracle, LtMatchesFcom) { compareComparison("floatx80_lt", floatx80_lt, x87oracle::lt, 16); }

TEST(Floatx80Oracle, IntegerLoadsMatchFild)
{
    DifferenceLog log("int32_to_floatx80 / int64_to_floatx80");
    ValueGenerator generator(17);
    std::vector<int64> values = integerEdgeValues();
    for (int i = 0; i < randomCasesPerMode; ++i) {
        values.push_back(generator.integerValue());
    }
    // Every int64 fits the 64-bit significand, so the loads are exact and no rounding mode is
    // involved.
    for (int64 v : values) {
        auto got64 = runLibrary([&] { return int64_to_floatx80(v); });
        auto expected64 = x87oracle::fromInt64(v);
        log.check(show(v), 0, got64.value, got64.flags, expected64.value, expected64.flags);
        // The cast keeps the low 32 bits, so one list serves both widths: 0x100000001 is loaded as
        // 1 in the second check.
        int32 v32 = (int32)v;
        auto got32 = runLibrary([&] { return int32_to_floatx80(v32); });
        auto expected32 = x87oracle::fromInt32(v32);
        log.check(show(v32), 0, got32.value, got32.flags, expected32.value, expected32.flags);
    }
}

TEST(Floatx80Oracle, FloatLoadsMatchFld)
{
    DifferenceLog log("float32_to_floatx80 / float64_to_floatx80");
    ValueGenerator generator(18);
    std::vector<float64> doubles = float64EdgeValues();
    std::vector<float32> singles = float32EdgeValues();
    // Both lists draw from one generator in turn, so adding or removing a draw changes the later
    // values of both.
    for (int i = 0; i < randomCasesPerMode; ++i) {
        doubles.push_back(generator.float64Value());
        singles.push_back(generator.float32Value());
    }
    // Significands of 53 and 24 bits fit in 64, so these loads do not round either.
    for (float64 d : doubles) {
        auto got = runLibrary([&] { return float64_to_floatx80(d); });
        auto expected = x87oracle::fromFloat64(d);
        log.check(show(d), 0, got.value, got.flags, expected.value, expected.flags);
    }
    for (float32 s : singles) {
        auto got = runLibrary([&] { return float32_to_floatx80(s); });
        auto expected = x87oracle::fromFloat32(s);
        log.check(show(s), 0, got.value, got.flags, expected.value, expected.flags);
    }
}

} // namespace
} // namespace softfloattest
