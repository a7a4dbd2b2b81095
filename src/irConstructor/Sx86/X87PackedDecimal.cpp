// Packed-decimal reads and writes of the x87 substitutes.
#include "irConstructor/Sx86/X87PackedDecimal.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"

namespace x87sub {

namespace {

constexpr uint8_t kDecimalIndefinite[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
constexpr uint64_t kDecimalLimit = 1000000000000000000ull; // 10^18

// The callers here ask for at most 10^17; a uint64_t holds powers up to 10^19.
uint64_t powerOfTen(unsigned k)
{
    uint64_t p = 1;
    while (k--)
        p *= 10;
    return p;
}

} // namespace

floatx80 readPackedDecimal(ThreadContext* t, uint32_t at)
{
    uint8_t bytes[10];
    X86DataManagement::readMemory10Bytes(t, bytes, at);
    uint64_t v = 0;
    // Byte k holds digits 2k and 2k + 1, so 0x42 in byte 1 adds 2 * 100 + 4 * 1000 = 4200. Even
    // with all 18 digits at 15 the sum is about 1.67 * 10^18, which still fits an int64_t.
    for (unsigned k = 0; k < 9; ++k)
        v += uint64_t(bytes[k] & 15) * powerOfTen(2 * k) + uint64_t(bytes[k] >> 4) * powerOfTen(2 * k + 1);
    const bool negative = (bytes[9] & 0x80) != 0;
    floatx80 value = int64_to_floatx80(negative ? -int64_t(v) : int64_t(v));
    // An integer zero has no sign, so the conversion loses it and the sign bit is set by hand.
    if (negative && v == 0)
        value.high = 0x8000;
    return value;
}

void packDecimal(floatx80 x, int8 roundingMode, uint8_t (&bytes)[10])
{
    // This is 10^18: the significand is 10^18 shifted left by 4, and the exponent is 0x403A -
    // 0x3FFF = 59.
    const floatx80 limit = {0xDE0B6B3A76400000ull, 0x403A};
    floatx80 magnitude = x;
    magnitude.high &= 0x7FFF;
    // Starting at the limit sends infinities, NaNs and values too large to convert to the
    // indefinite below.
    uint64_t digits = kDecimalLimit;
    bool inexact = false;
    if (!isInfinityOrNaN(x) && floatx80_lt(magnitude, limit)) {
        // Rounded without a word to the thread's flags: a value that rounds to 10^18 is
        // invalid and not inexact.
        HiddenFloatFlags hidden;
        float_exception_flags = 0;
        const int64_t n = floatx80_to_int64(x, roundingMode);
        inexact = (float_exception_flags & float_flag_inexact) != 0;
        digits = n < 0 ? uint64_t(-n) : uint64_t(n);
    }
    // A value below the limit can still reach it by rounding: 999999999999999999.5 rounds to 10^18
    // under round-to-nearest.
    if (digits >= kDecimalLimit) {
        float_rounded_up = 0;
        float_raise(float_flag_invalid);
        for (unsigned k = 0; k < 10; ++k)
            bytes[k] = kDecimalIndefinite[k];
        return;
    }
    if (inexact)
        float_raise(float_flag_inexact);
    // The sign is taken from x because the rounded integer may be zero: -0.3 rounded to nearest
    // writes 0x80 here.
    bytes[9] = signOf(x) ? 0x80 : 0;
    for (int k = 8; k >= 0; --k) {
        // The digits are peeled off from the top pair down, so hi and lo stay at most 9; a
        // remaining 42 gives 0x42 in byte 0.
        const uint64_t p = powerOfTen(2 * unsigned(k) + 1), q = powerOfTen(2 * unsigned(k));
        const uint64_t hi = digits / p;
        digits -= hi * p;
        const uint64_t lo = digits / q;
        digits -= lo * q;
        bytes[k] = uint8_t((hi & 0xFF) << 4 | (lo & 0xFF));
    }
}

void writePackedDecimal(floatx80 x, int8 roundingMode, uint32_t at)
{
    uint8_t bytes[10];
    packDecimal(x, roundingMode, bytes);
    X86DataManagement::writeMemory10Bytes(bytes, at);
}

} // namespace x87sub
