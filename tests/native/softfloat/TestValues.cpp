// Edge-value tables and the seeded operand generator.
#include "TestValues.h"

namespace softfloattest {

// Each entry gives sign and exponent in the first word and the significand, with its explicit
// integer bit, in the second. For example 0x4000 with 0xA000000000000000 is 2^1 * 1.25 = 2.5. The
// table is built on the first call and returned by reference. floatx80Value picks by index modulo
// the size, so adding or moving an entry changes the operands that a given seed produces.
const std::vector<floatx80>& floatx80EdgeValues()
{
    static const std::vector<floatx80> values = {
        makeFloatx80(0x0000, 0), makeFloatx80(0x8000, 0),
        // denormals
        makeFloatx80(0x0000, 1), makeFloatx80(0x8000, 1), makeFloatx80(0x0000, 0x7FFFFFFFFFFFFFFFull),
        makeFloatx80(0x8000, 0x4000000000000000ull), makeFloatx80(0x0000, 0x0000000123456789ull),
        // pseudo-denormals
        makeFloatx80(0x0000, 0x8000000000000000ull), makeFloatx80(0x8000, 0xC000000000000001ull),
        makeFloatx80(0x0000, 0xFFFFFFFFFFFFFFFFull),
        // smallest and largest normals
        makeFloatx80(0x0001, 0x8000000000000000ull), makeFloatx80(0x8001, 0x8000000000000001ull),
        makeFloatx80(0x7FFE, 0xFFFFFFFFFFFFFFFFull), makeFloatx80(0xFFFE, 0xFFFFFFFFFFFFFFFFull),
        makeFloatx80(0x7FFE, 0x8000000000000000ull),
        // small integers, halves and neighbours of one
        makeFloatx80(0x3FFF, 0x8000000000000000ull), makeFloatx80(0xBFFF, 0x8000000000000000ull),
        makeFloatx80(0x3FFF, 0xC000000000000000ull), makeFloatx80(0x3FFE, 0x8000000000000000ull),
        makeFloatx80(0xBFFE, 0x8000000000000000ull), makeFloatx80(0x4000, 0x8000000000000000ull),
        makeFloatx80(0x4000, 0xC000000000000000ull), makeFloatx80(0x4000, 0xA000000000000000ull),
        makeFloatx80(0xC000, 0xA000000000000000ull), makeFloatx80(0x4001, 0xE000000000000000ull),
        makeFloatx80(0x3FFF, 0x8000000000000001ull), makeFloatx80(0x3FFE, 0xFFFFFFFFFFFFFFFFull),
        makeFloatx80(0x3FFD, 0xAAAAAAAAAAAAAAABull), makeFloatx80(0x4000, 0xC90FDAA22168C235ull),
        // integer boundaries: 2^31, 2^31 - 0.5, 2^63, 2^63 - 0.5, 2^64 - 1, -2^63, -2^63 - 1
        makeFloatx80(0x401E, 0x8000000000000000ull), makeFloatx80(0xC01E, 0x8000000000000000ull),
        makeFloatx80(0x401D, 0xFFFFFFFF00000000ull), makeFloatx80(0xC01E, 0x8000000100000000ull),
        makeFloatx80(0x403E, 0x8000000000000000ull), makeFloatx80(0x403D, 0xFFFFFFFFFFFFFFFFull),
        makeFloatx80(0x403E, 0xFFFFFFFFFFFFFFFFull), makeFloatx80(0xC03E, 0x8000000000000000ull),
        makeFloatx80(0xC03E, 0x8000000000000001ull), makeFloatx80(0x403F, 0x8000000000000000ull),
        makeFloatx80(0x403C, 0xFFFFFFFFFFFFFFFFull),
        // double boundaries: the largest, half-way above it, the smallest normal, the smallest
        // denormal, half of it and one and a half of it
        makeFloatx80(0x43FE, 0xFFFFFFFFFFFFF800ull), makeFloatx80(0x43FE, 0xFFFFFFFFFFFFFC00ull),
        makeFloatx80(0x3C01, 0x8000000000000000ull), makeFloatx80(0x3BCD, 0x8000000000000000ull),
        makeFloatx80(0xBBCC, 0x8000000000000000ull), makeFloatx80(0x3BCC, 0xC000000000000000ull),
        makeFloatx80(0x3C00, 0xFFFFFFFFFFFFFC00ull), makeFloatx80(0x3C00, 0xFFFFFFFFFFFFF800ull),
        makeFloatx80(0x3FFF, 0x8000000000000400ull), makeFloatx80(0x3FFF, 0x8000000000000C00ull),
        // single boundaries
        makeFloatx80(0x407E, 0xFFFFFF0000000000ull), makeFloatx80(0xC07E, 0xFFFFFF8000000000ull),
        makeFloatx80(0x3F81, 0x8000000000000000ull), makeFloatx80(0x3F6A, 0x8000000000000000ull),
        makeFloatx80(0x3F69, 0x8000000000000000ull), makeFloatx80(0x3F80, 0xFFFFFF8000000000ull),
        makeFloatx80(0x3FFF, 0x8000008000000000ull),
        // infinities
        makeFloatx80(0x7FFF, 0x8000000000000000ull), makeFloatx80(0xFFFF, 0x8000000000000000ull),
        // quiet and signalling NaNs
        makeFloatx80(0x7FFF, 0xC000000000000000ull), makeFloatx80(0xFFFF, 0xC000000000000000ull),
        makeFloatx80(0x7FFF, 0xC000000000000123ull), makeFloatx80(0xFFFF, 0xE000000000000000ull),
        makeFloatx80(0x7FFF, 0x8000000000000001ull), makeFloatx80(0xFFFF, 0xA000000000000000ull),
        // pseudo-NaNs, pseudo-infinities, unnormals
        makeFloatx80(0x7FFF, 0x4000000000000000ull), makeFloatx80(0xFFFF, 0x0000000000000001ull),
        makeFloatx80(0x7FFF, 0), makeFloatx80(0xFFFF, 0),
        makeFloatx80(0x3FFF, 0x4000000000000000ull), makeFloatx80(0x0001, 0x0000000000000001ull),
        makeFloatx80(0xFFFE, 0x7FFFFFFFFFFFFFFFull), makeFloatx80(0x4030, 0),
    };
    return values;
}

// The high word holds the sign, 15 exponent bits and the top 48 fraction bits; the integer bit is
// implicit. 0xC000400000000000 with a zero low word is therefore -(2^1 * 1.25) = -2.5.
const std::vector<float128>& float128EdgeValues()
{
    static const std::vector<float128> values = {
        makeFloat128(0, 0), makeFloat128(0x8000000000000000ull, 0),
        makeFloat128(0, 1), makeFloat128(0x8000FFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull),
        makeFloat128(0x0000800000000000ull, 0), makeFloat128(0x0001000000000000ull, 0),
        makeFloat128(0x7FFEFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull),
        makeFloat128(0xFFFEFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull),
        makeFloat128(0x3FFF000000000000ull, 0), makeFloat128(0xBFFF000000000000ull, 0),
        makeFloat128(0x3FFF000000000000ull, 1), makeFloat128(0x3FFEFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull),
        makeFloat128(0x3FFE000000000000ull, 0), makeFloat128(0x3FFF800000000000ull, 0),
        makeFloat128(0x4000800000000000ull, 0), makeFloat128(0xC000400000000000ull, 0),
        makeFloat128(0x4001921FB54442D1ull, 0x8469898CC51701B8ull),
        makeFloat128(0x401E000000000000ull, 0), makeFloat128(0xC01E000000000000ull, 0),
        makeFloat128(0x401DFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull),
        makeFloat128(0x406F000000000000ull, 0), makeFloat128(0x406E000000000000ull, 1),
        // floatx80 boundaries: 64-bit significand half-way and just above, range ends
        makeFloat128(0x3FFF000000000000ull, 0x0000800000000000ull),
        makeFloat128(0x3FFF000000000000ull, 0x0001800000000000ull),
        makeFloat128(0x3FFF000000000000ull, 0x0000800000000001ull),
        makeFloat128(0x7FFEFFFFFFFFFFFFull, 0xFFFF000000000000ull),
        makeFloat128(0x0000000000000000ull, 0x0000800000000000ull),
        makeFloat128(0x3FC0000000000000ull, 0x0000000000000000ull),
        makeFloat128(0x7FFF000000000000ull, 0), makeFloat128(0xFFFF000000000000ull, 0),
        makeFloat128(0x7FFF800000000000ull, 0), makeFloat128(0xFFFF800000000000ull, 0),
        makeFloat128(0x7FFF800000000000ull, 5), makeFloat128(0x7FFF000000000000ull, 1),
        makeFloat128(0xFFFF400000000000ull, 0),
    };
    return values;
}

// A float64 here is a bit pattern, not a number: the entry 1 is the smallest denormal, and 1.0 is
// 0x3FF0000000000000. 0x41DFFFFFFFE00000 is 2^31 - 0.5, where rounding decides whether an int32
// overflows. 0x3FF0000010000000 and 0x3FF0000030000000 lie half-way between two singles, and
// ties-to-even takes the first down and the second up.
const std::vector<float64>& float64EdgeValues()
{
    static const std::vector<float64> values = {
        0, 0x8000000000000000ull, 1, 0x800FFFFFFFFFFFFFull, 0x0010000000000000ull,
        0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull, 0x3FF0000000000000ull, 0xBFF8000000000000ull,
        0x3FE0000000000000ull, 0x4004000000000000ull, 0xC00C000000000000ull,
        0x41DFFFFFFFC00000ull, 0x41E0000000000000ull, 0xC1E0000000000000ull, 0xC1E0000000200000ull,
        0x41DFFFFFFFE00000ull, 0xC1E0000000100000ull, 0x43E0000000000000ull, 0xC3E0000000000000ull,
        0x47EFFFFFF0000000ull, 0x47EFFFFFE0000000ull, 0x3810000000000000ull, 0x36A0000000000000ull,
        0x3690000000000000ull, 0x380FFFFFF0000000ull, 0x3FF0000010000000ull, 0x3FF0000030000000ull,
        0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull, 0xFFF8000000000000ull,
        0x7FF0000000000001ull, 0xFFF4000000000000ull, 0x7FFC000000000ABCull,
    };
    return values;
}

// Bit patterns again: 0x3F800000 is 1.0 and 0x7F800001 a signalling NaN.
const std::vector<float32>& float32EdgeValues()
{
    static const std::vector<float32> values = {
        0, 0x80000000u, 1, 0x807FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u,
        0xBFC00000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFA00000u,
        0x7FC12345u,
    };
    return values;
}

// 2^24 + 1 and 2^53 + 1 are the first integers that a single and a double cannot hold, so
// converting them must round. The minimum values are written as -max - 1 because the positive
// literal does not fit the signed type.
const std::vector<int64>& integerEdgeValues()
{
    static const std::vector<int64> values = {
        0, 1, -1, 2, -3, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x80000000ll, 0x7FFFFFFFFFFFFFFFll,
        -0x7FFFFFFFFFFFFFFFll - 1, 0x123456789ABCDEFll, -0x0FEDCBA987654321ll, 1ll << 53,
        (1ll << 53) + 1, (1ll << 62) + 3, 1ll << 24, (1ll << 24) + 1,
    };
    return values;
}

// All the value methods draw from this one state, so an added or removed call shifts every later
// operand of the same seed. A zero state maps to itself, so the seed must not be zero.
uint64_t ValueGenerator::next()
{
    // xorshift64*: fast, seeded, the same sequence on every host.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The product goes only to the caller; the state keeps the unmultiplied value.
    return state_ * 0x2545F4914F6CDD1Dull;
}

// Half of the draws are plain random words and the other half are shaped patterns, one sixth for
// each of the three shapes. The integer bit is not guaranteed here; the callers set or mask what
// their format needs.
bits64 ValueGenerator::significand()
{
    // Drawn before the selector so that the shift count and the choice of shape are independent.
    // Taking it modulo 64 keeps every shift below the word width.
    uint64_t r = next();
    switch (next() % 6) {
    case 0:
        // A run of ones or zeros ending somewhere: halfway and carry cases.
        return ~0ull << (r % 64);
    case 1:
        // Ones at the bottom: a count of 60 leaves 0xF.
        return ~0ull >> (r % 64);
    case 2:
        // A single bit, with or without the lowest one. At position 10, once the integer bit is
        // set, 0x8000000000000400 is exactly half-way between two doubles and 0x8000000000000401
        // is just above.
        return (1ull << (r % 64)) | (next() & 1);
    default:
        return r;
    }
}

// Of 16 choices, 8 lie around one, 2 span the whole normal range, 2 sit at the bottom, 2 at the
// top and 2 near the limits of narrower formats. Exponent 0x7FFF is never produced, so there are
// no infinities or NaNs.
floatx80 ValueGenerator::floatx80Finite()
{
    uint64_t choice = next() % 16;
    bits16 sign = (next() & 1) ? 0x8000 : 0;
    // The integer bit is set for normal numbers; without it a nonzero exponent would give an
    // unnormal.
    bits64 sig = significand() | 0x8000000000000000ull;
    int32 exp;
    if (choice < 8) {
        // Exponents from 70 below that of one to 69 above it. Two such operands can be further
        // apart than the 64 significand bits, so alignment can shift one out entirely.
        exp = 0x3FFF + (int32)(next() % 140) - 70;
    } else if (choice < 10) {
        // From 1 to 0x7FFE, which leaves out the denormal and the special exponent.
        exp = (int32)(next() % 0x7FFE) + 1;
    } else if (choice < 12) {
        exp = (int32)(next() % 70);
        // Exponent 0 with the integer bit set would be a pseudo-denormal. Clearing it gives a
        // denormal, or zero when no other bit is set.
        if (exp == 0) {
            sig &= 0x7FFFFFFFFFFFFFFFull;
        }
    } else if (choice < 14) {
        exp = 0x7FFE - (int32)(next() % 70);
    } else {
        // Near the limits of the narrower formats.
        static const int32 limits[] = {0x3C01, 0x3BCD, 0x43FE, 0x3F81, 0x3F6A, 0x407E, 0x401E, 0x403E};
        // Up to two either side of the limit: 0x401E yields 0x401C to 0x4020, magnitudes from 2^29
        // to just under 2^34, around the int32 boundary.
        exp = limits[next() % 8] + (int32)(next() % 5) - 2;
    }
    return makeFloatx80((bits16)(sign | exp), sig);
}

// One draw in 16 comes from the edge table, and half of those are altered. This is the path by
// which NaNs, infinities and unsupported encodings get in.
floatx80 ValueGenerator::floatx80Value()
{
    if (next() % 16 != 0) {
        return floatx80Finite();
    }
    const std::vector<floatx80>& edges = floatx80EdgeValues();
    floatx80 a = edges[next() % edges.size()];
    if (next() & 1) {
        // The mask spares the top two bits, the integer bit and the quiet bit, so a quiet NaN
        // stays quiet. An infinity whose lower bits change becomes a signalling NaN, and a zero
        // becomes a denormal.
        a.low ^= next() & 0x3FFFFFFFFFFFFFFFull;
    }
    return a;
}

// Starts from an unrelated value and in three cases of four pulls it toward `a`; the default case
// leaves it unrelated.
floatx80 ValueGenerator::floatx80Near(floatx80 a)
{
    floatx80 b = floatx80Value();
    switch (next() % 4) {
    case 0:
        // Adding 0x7FFD modulo 0x8000 subtracts 3, so the exponent lands from 3 below to 1 above
        // that of `a`: 0x3FFF gives 0x3FFC to 0x4000. It wraps at the ends of the range, and the
        // integer bit stays as it was, so special encodings can result.
        b.high = (bits16)((b.high & 0x8000) | (((a.high & 0x7FFF) + next() % 5 + 0x7FFD) & 0x7FFF));
        break;
    case 1:
        b = a;
        // One flipped bit makes a neighbour of `a`. The next line restores the integer bit if that
        // was the one cleared, and then the magnitudes are equal.
        b.low ^= 1ull << (next() % 64);
        b.low |= a.low & 0x8000000000000000ull;
        // An opposite sign on a nearly equal magnitude makes an addition cancel almost completely.
        b.high ^= (next() & 1) ? 0x8000 : 0;
        break;
    case 2:
        // The offset runs from -71 to +68, past the 64-bit significand on both sides, so the
        // smaller operand may matter to rounding alone.
        b.high = (bits16)((b.high & 0x8000) | (((a.high & 0x7FFF) + next() % 140 + 0x7FFF - 70) & 0x7FFF));
        break;
    default:
        break;
    }
    return b;
}

// The exponent choice never reaches 0x7FFF, so infinities and NaNs come from the edge table alone.
float128 ValueGenerator::float128Value()
{
    uint64_t choice = next() % 16;
    if (choice == 0) {
        const std::vector<float128>& edges = float128EdgeValues();
        return edges[next() % edges.size()];
    }
    bits64 sign = (next() & 1) ? 0x8000000000000000ull : 0;
    bits64 exp;
    if (choice < 10) {
        // Up to 120 below and 119 above the exponent of one, enough to exceed the 113-bit
        // significand when two operands are aligned.
        exp = 0x3FFF + next() % 240 - 120;
    } else if (choice < 12) {
        exp = next() % 0x7FFF;
    } else if (choice < 14) {
        // Includes exponent 0, which gives denormals, or zero when the fraction is empty.
        exp = next() % 120;
    } else {
        exp = 0x7FFE - next() % 120;
    }
    // Keeps the 48 fraction bits of the high word, so the pattern cannot spill into the exponent
    // or sign.
    bits64 high = significand() & 0x0000FFFFFFFFFFFFull;
    bits64 low = (next() & 1) ? significand() : next();
    return makeFloat128(sign | (exp << 48) | high, low);
}

// Unlike floatx80Near, it has no case that moves the exponent far away and none that flips the
// sign of a copy.
float128 ValueGenerator::float128Near(float128 a)
{
    float128 b = float128Value();
    switch (next() % 3) {
    case 0:
        // The same wrapped offset of -3 to +1 as in floatx80Near; the mask keeps the sign and
        // fraction of `b`.
        b.high = (b.high & 0x8000FFFFFFFFFFFFull)
            | ((((a.high >> 48) + next() % 5 + 0x7FFD) & 0x7FFF) << 48);
        break;
    case 1:
        b = a;
        // The flipped bit is in the low word, so the copy always differs from `a` by exactly one
        // fraction bit.
        b.low ^= 1ull << (next() % 64);
        break;
    default:
        break;
    }
    return b;
}

float64 ValueGenerator::float64Value()
{
    if (next() % 16 == 0) {
        const std::vector<float64>& edges = float64EdgeValues();
        return edges[next() % edges.size()];
    }
    // Narrowing an 80-bit value with the library's own conversion favours the limits that
    // floatx80Finite aims at. One time in eight the lowest 12 bits are scrambled, which can turn
    // an infinity into a NaN.
    return floatx80_to_float64(floatx80Finite(), next() % 4) ^ ((next() % 8 == 0) ? next() % 4096 : 0);
}

float32 ValueGenerator::float32Value()
{
    if (next() % 16 == 0) {
        const std::vector<float32>& edges = float32EdgeValues();
        return edges[next() % edges.size()];
    }
    // Raw bits cover every encoding; about one in 256 has the top exponent and is an infinity or
    // NaN.
    return (float32)next();
}

int64 ValueGenerator::integerValue()
{
    if (next() % 8 == 0) {
        const std::vector<int64>& edges = integerEdgeValues();
        return edges[next() % edges.size()];
    }
    // Negated in unsigned arithmetic: -2^63 has no positive counterpart to multiply by -1.
    uint64_t magnitude = significand() >> (next() % 64);
    bool negative = (next() & 1) != 0;
    // A magnitude of 5 becomes 0 - 5 = 0xFFFFFFFFFFFFFFFB, which reads as -5. Magnitudes of 2^63
    // or more wrap in the cast: all ones reads as -1.
    return (int64)(negative ? 0 - magnitude : magnitude);
}

} // namespace softfloattest
