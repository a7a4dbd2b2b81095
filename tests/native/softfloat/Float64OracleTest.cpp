// The 32- and 64-bit conversions against the machine's SSE unit (CVTSD2SS, CVTSS2SD, CVTSD2SI),
// with the library's own saturation where SSE gives the integer indefinite.
#include "OracleComparison.h"

namespace softfloattest {
namespace {

// The edge table comes first and the seeded draws are appended to it. Each caller passes its own
// seed, so the random part differs from test to test.
std::vector<float64> doubles(uint64_t seed)
{
    ValueGenerator generator(seed);
    std::vector<float64> values = float64EdgeValues();
    for (int i = 0; i < randomCasesPerMode; ++i) {
        values.push_back(generator.float64Value());
    }
    return values;
}

TEST(Float64Oracle, Float64ToFloat32MatchesCvtsd2ss)
{
    DifferenceLog log("float64_to_float32");
    std::vector<float64> values = doubles(41);
    // One list serves all four rounding modes, so a case that fails in one mode has been tried
    // with the same operand in the other three.
    for (int mode = 0; mode < 4; ++mode) {
        for (float64 a : values) {
            auto got = runLibrary([&] { return float64_to_float32(a, mode); });
            auto expected = x87oracle::sseFloat64ToFloat32(a, mode);
            log.check(show(a), mode, got.value, got.flags, expected.value, expected.flags);
        }
    }
}

TEST(Float64Oracle, Float32ToFloat64MatchesCvtss2sd)
{
    DifferenceLog log("float32_to_float64");
    ValueGenerator generator(42);
    std::vector<float32> values = float32EdgeValues();
    for (int i = 0; i < randomCasesPerMode; ++i) {
        values.push_back(generator.float32Value());
    }
    // Every single value is exact in double, so there is no rounding mode to vary and the log is
    // given 0 for it.
    for (float32 a : values) {
        auto got = runLibrary([&] { return float32_to_float64(a); });
        auto expected = x87oracle::sseFloat32ToFloat64(a);
        log.check(show(a), 0, got.value, got.flags, expected.value, expected.flags);
    }
}

TEST(Float64Oracle, Float64ToInt64MatchesCvtsd2si)
{
    DifferenceLog log("float64_to_int64");
    std::vector<float64> values = doubles(43);
    for (int mode = 0; mode < 4; ++mode) {
        for (float64 a : values) {
            auto got = runLibrary([&] { return float64_to_int64(a, mode); });
            // The reference is compared as it comes here, without the adjustment that the 32-bit
            // test makes.
            auto expected = x87oracle::sseFloat64ToInt64(a, mode);
            log.check(show(a), mode, got.value, got.flags, expected.value, expected.flags);
        }
    }
}

TEST(Float64Oracle, Float64ToInt32MatchesCvtsd2siAndSaturates)
{
    DifferenceLog log("float64_to_int32");
    std::vector<float64> values = doubles(44);
    for (int mode = 0; mode < 4; ++mode) {
        for (float64 a : values) {
            auto got = runLibrary([&] { return float64_to_int32(a, mode); });
            auto expected = x87oracle::sseFloat64ToInt32(a, mode);
            // With the sign bit cleared, infinity is exactly 0x7FF0000000000000 and a larger
            // pattern is a NaN, such as 0x7FF8000000000000.
            bool isNaN = (a & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
            // Only positive operands that are out of range need a new value: the indefinite
            // 0x80000000 is already the negative limit, and NaNs keep it. For example 2^31
            // (0x41E0000000000000) raises invalid and is then expected to give 0x7FFFFFFF, while
            // -2^32 keeps the reference value. The flags are left alone.
            if ((expected.flags & float_flag_invalid) && !isNaN && !(a >> 63)) {
                expected.value = 0x7FFFFFFF;
            }
            log.check(show(a), mode, got.value, got.flags, expected.value, expected.flags);
        }
    }
}

} // namespace
} // namespace softfloattest
