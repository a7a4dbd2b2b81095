// Normalisation, rounding and packing of results, and the per-thread exception flags.
#include "softfloat/SoftFloatInternals.h"

// Turns a sign, an exponent and a significand wider than the target into a packed result and
// reports what rounding did. Unnormalised values enter through the normalizeRoundAndPack
// functions, which move the leading bit into place, adjust the exponent and pass the value on; the
// roundAndPack functions expect that bit in place already. Exceptions go through float_raise,
// which merges them into this thread's flags and tells the listener unless a HiddenFloatFlags is
// active. The 80-, 64- and 32-bit roundings also record in float_rounded_up whether the magnitude
// grew.
thread_local int8 float_exception_flags = 0;
thread_local flag float_rounded_up = 0;
// One pointer shared by all threads, unlike the flags.
FloatRaiseListener float_raise_listener = nullptr;

namespace {
thread_local unsigned hiddenDepth = 0;
} // namespace

// The listener gets just the flags of this call, after the merge, and hears of them even if they
// were set before.
void float_raise(int8 flags)
{
    float_exception_flags |= flags;
    if (float_raise_listener && hiddenDepth == 0)
        float_raise_listener(flags);
}

// Saves the flags without clearing them. Nested objects must end in reverse order of creation,
// since each puts back the value it saw.
HiddenFloatFlags::HiddenFloatFlags() : saved_(float_exception_flags), active_(true) { ++hiddenDepth; }

HiddenFloatFlags::~HiddenFloatFlags() { end(); }

// The destructor calls this too; active_ makes a second call do nothing, so the depth drops once
// per object.
void HiddenFloatFlags::end()
{
    if (!active_)
        return;
    active_ = false;
    --hiddenDepth;
    float_exception_flags = saved_;
}

// Moves the top set bit of a non-zero significand to bit 63. The exponent counts down from 1
// because field 0 has the same scale as field 1.
void normalizeFloatx80Subnormal(bits64 aSig, int32* zExpPtr, bits64* zSigPtr)
{
    int8 shiftCount = countLeadingZeros64(aSig);
    *zSigPtr = aSig << shiftCount;
    *zExpPtr = 1 - shiftCount;
}

void normalizeFloat128Subnormal(bits64 aSig0, bits64 aSig1, int32* zExpPtr, bits64* zSig0Ptr,
                                bits64* zSig1Ptr)
{
    if (aSig0 == 0) {
        // The leading bit belongs at bit 48 of the high word, below 15 zeros. A negative count
        // means that it lies in the top 15 bits of aSig1, so the value still spans both words. For
        // aSig1 = 1 the count is 48, the high word 2^48 and the exponent -111.
        int8 shiftCount = countLeadingZeros64(aSig1) - 15;
        if (shiftCount < 0) {
            *zSig0Ptr = aSig1 >> -shiftCount;
            *zSig1Ptr = aSig1 << (shiftCount & 63);
        } else {
            *zSig0Ptr = aSig1 << shiftCount;
            *zSig1Ptr = 0;
        }
        *zExpPtr = -shiftCount - 63;
    } else {
        int8 shiftCount = countLeadingZeros64(aSig0) - 15;
        shortShift128Left(aSig0, aSig1, shiftCount, zSig0Ptr, zSig1Ptr);
        *zExpPtr = 1 - shiftCount;
    }
}

floatx80 roundAndPackFloatx80(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode)
{
    // Decided as if the exponent had no lower limit, for the overflow and tininess tests. Below
    // the normal range the shift changes which bits are dropped, so the decision is made again
    // there.
    flag increment = roundingIncrements(zSign, zSig0 & 1, zSig1, roundingMode);
    if (zExp >= 0x7FFF || (zExp == 0x7FFE && zSig0 == ~0ull && increment)) {
        float_raise(float_flag_overflow | float_flag_inexact);
        if (overflowGivesLargest(zSign, roundingMode)) {
            float_rounded_up = 0;
            return packFloatx80(zSign, 0x7FFE, ~0ull);
        }
        float_rounded_up = 1;
        return packFloatx80(zSign, 0x7FFF, 0x8000000000000000ull);
    }
    if (zExp <= 0) {
        // Tiny unless rounding at the unbounded exponent would reach the smallest normal.
        flag isTiny = zExp < 0 || !increment || zSig0 != ~0ull;
        shift64ExtraRightJamming(zSig0, zSig1, 1 - zExp, &zSig0, &zSig1);
        if (zSig1 != 0) {
            float_raise(isTiny ? float_flag_underflow | float_flag_inexact : float_flag_inexact);
        }
        float_rounded_up = zSig1 != 0 && roundingIncrements(zSign, zSig0 & 1, zSig1, roundingMode);
        zSig0 += float_rounded_up;
        // A carry into the integer bit makes the smallest normal.
        return packFloatx80(zSign, (zSig0 >> 63) ? 1 : 0, zSig0);
    }
    if (zSig1 != 0) {
        float_raise(float_flag_inexact);
    }
    float_rounded_up = zSig1 != 0 && increment;
    if (increment) {
        ++zSig0;
        // All ones plus 1 wraps to zero and stands for 2^64, so the significand restarts at 2^63
        // one exponent higher. Exponent 0x7FFE cannot get here with a carry, as the overflow test
        // took that case.
        if (zSig0 == 0) {
            ++zExp;
            zSig0 = 0x8000000000000000ull;
        }
    } else if (zSig0 == 0) {
        zExp = 0;
    }
    return packFloatx80(zSign, zExp, zSig0);
}

floatx80 roundAndPackFloatx80AtPrecision(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1,
                                         int8 roundingMode, int8 precision)
{
    if (precision != floatx80_precision_single && precision != floatx80_precision_double) {
        return roundAndPackFloatx80(zSign, zExp, zSig0, zSig1, roundingMode);
    }
    // The bits below the kept ones: 40 for 24 bits, 11 for 53.
    bits64 roundMask = precision == floatx80_precision_single ? 0xFFFFFFFFFFull : 0x7FFull;
    const bits64 half = (roundMask >> 1) + 1;
    // Leaves a trace of the low word in bit 0, so that an exact tie and a value just above it stay
    // distinct.
    zSig0 |= (zSig1 != 0);
    bits64 roundIncrement;
    switch (roundingMode) {
    case float_round_nearest_even:
        roundIncrement = half;
        break;
    case float_round_down:
        // Adding the whole mask carries into the kept bits whenever a dropped bit is set; on an
        // exact value the later masking removes it again.
        roundIncrement = zSign ? roundMask : 0;
        break;
    case float_round_up:
        roundIncrement = zSign ? 0 : roundMask;
        break;
    default:
        roundIncrement = 0;
        break;
    }
    bits64 roundBits = zSig0 & roundMask;
    if (zExp >= 0x7FFF || (zExp == 0x7FFE && zSig0 + roundIncrement < zSig0)) {
        float_raise(float_flag_overflow | float_flag_inexact);
        if (overflowGivesLargest(zSign, roundingMode)) {
            float_rounded_up = 0;
            return packFloatx80(zSign, 0x7FFE, ~roundMask);
        }
        float_rounded_up = 1;
        return packFloatx80(zSign, 0x7FFF, 0x8000000000000000ull);
    }
    // The value truncated at the precision, to tell a rounding up from one down.
    bits64 truncated = 0;
    int32 truncatedExp = 0;
    if (zExp <= 0) {
        // Tiny unless rounding at the unbounded exponent would reach the smallest normal.
        flag isTiny = zExp < 0 || zSig0 <= zSig0 + roundIncrement;
        bits64 shifted, extra;
        shift64ExtraRightJamming(zSig0, 0, 1 - zExp, &shifted, &extra);
        zSig0 = shifted | (extra != 0);
        zExp = 0;
        roundBits = zSig0 & roundMask;
        truncated = zSig0 & ~roundMask;
        truncatedExp = 0;
        if (roundBits != 0) {
            float_raise(isTiny ? float_flag_underflow | float_flag_inexact : float_flag_inexact);
        }
        zSig0 += roundIncrement;
        if (zSig0 >> 63) {
            zExp = 1;
        }
    } else {
        truncated = zSig0 & ~roundMask;
        truncatedExp = zExp;
        if (roundBits != 0) {
            float_raise(float_flag_inexact);
        }
        zSig0 += roundIncrement;
        if (zSig0 < roundIncrement) {
            ++zExp;
            zSig0 = 0x8000000000000000ull;
        }
    }
    // A tie to even clears the last kept bit as well.
    if (roundingMode == float_round_nearest_even && roundBits == half) {
        // At 53 bits, a significand ending in 0xC00 becomes 0x1000 and stays so; one ending in
        // 0x1400 becomes 0x1800, and clearing bit 0x800 too takes it back to 0x1000.
        roundMask |= roundMask + 1;
    }
    zSig0 &= ~roundMask;
    // Having added an increment proves nothing, as masking may undo it; a change in the kept bits
    // or the exponent does.
    float_rounded_up = roundBits != 0 && (zExp != truncatedExp || zSig0 != truncated);
    if (zSig0 == 0) {
        zExp = 0;
    }
    return packFloatx80(zSign, zExp, zSig0);
}

floatx80 normalizeRoundAndPackFloatx80(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1,
                                       int8 roundingMode, int8 precision)
{
    if (zSig0 == 0) {
        if (zSig1 == 0) {
            return packFloatx80(zSign, 0, 0);
        }
        // The low word moves up whole, which is worth 64 in the exponent. It is non-zero here, so
        // the shift count below stays under 64.
        zSig0 = zSig1;
        zSig1 = 0;
        zExp -= 64;
    }
    int8 shiftCount = countLeadingZeros64(zSig0);
    shortShift128Left(zSig0, zSig1, shiftCount, &zSig0, &zSig1);
    return roundAndPackFloatx80(zSign, zExp - shiftCount, zSig0, zSig1, roundingMode, precision);
}

float128 roundAndPackFloat128(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, bits64 zSig2,
                              int8 roundingMode)
{
    flag increment = roundingIncrements(zSign, zSig1 & 1, zSig2, roundingMode);
    const bits64 maxSig0 = 0x0001FFFFFFFFFFFFull;
    // zExp is one below the final exponent field, because the hidden bit still in zSig0 adds one
    // when packed. Hence 0x7FFD belongs to the largest normals and -1 to the first subnormals.
    if (zExp > 0x7FFD || (zExp == 0x7FFD && zSig0 == maxSig0 && zSig1 == ~0ull && increment)) {
        float_raise(float_flag_overflow | float_flag_inexact);
        if (overflowGivesLargest(zSign, roundingMode)) {
            return packFloat128(zSign, 0x7FFE, 0x0000FFFFFFFFFFFFull, ~0ull);
        }
        return packFloat128(zSign, 0x7FFF, 0, 0);
    }
    if (zExp < 0) {
        flag isTiny = zExp < -1 || !increment || zSig0 != maxSig0 || zSig1 != ~0ull;
        shift128ExtraRightJamming(zSig0, zSig1, zSig2, -zExp, &zSig0, &zSig1, &zSig2);
        zExp = 0;
        if (zSig2 != 0 && isTiny) {
            float_raise(float_flag_underflow);
        }
        increment = roundingIncrements(zSign, zSig1 & 1, zSig2, roundingMode);
    }
    if (zSig2 != 0) {
        float_raise(float_flag_inexact);
    }
    if (increment) {
        // A carry out of the 113 bits needs no step of its own: the high word 0x0002000000000000
        // adds 2 to the exponent when packed and leaves a zero fraction.
        add128(zSig0, zSig1, 0, 1, &zSig0, &zSig1);
    } else if ((zSig0 | zSig1) == 0) {
        zExp = 0;
    }
    return packFloat128(zSign, zExp, zSig0, zSig1);
}

float128 normalizeRoundAndPackFloat128(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1,
                                       int8 roundingMode)
{
    if (zSig0 == 0) {
        zSig0 = zSig1;
        zSig1 = 0;
        zExp -= 64;
    }
    int8 shiftCount = countLeadingZeros64(zSig0) - 15;
    bits64 zSig2;
    if (shiftCount >= 0) {
        zSig2 = 0;
        shortShift128Left(zSig0, zSig1, shiftCount, &zSig0, &zSig1);
    } else {
        shift128ExtraRightJamming(zSig0, zSig1, 0, -shiftCount, &zSig0, &zSig1, &zSig2);
    }
    return roundAndPackFloat128(zSign, zExp - shiftCount, zSig0, zSig1, zSig2, roundingMode);
}

namespace {

// Rounds to a binary format with fracBits stored fraction bits and exponent fields 0..maxExp.
bits64 roundAndPackBinary(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode,
                          int fracBits, int32 maxExp)
{
    // 40 bits for a float and 11 for a double; what is kept includes the integer bit. For 1.0 as a
    // float, zExp 127 and zSig0 2^63 give kept 2^23, rest 0 and the result 0x3F800000.
    const int dropped = 63 - fracBits;
    const bits64 allOnes = (2ull << fracBits) - 1;
    const int signShift = fracBits + (maxExp == 0xFF ? 8 : 11);
    flag isTiny = 0;
    if (zExp <= 0) {
        bits64 kept = zSig0 >> dropped;
        bits64 rest = (zSig0 << (64 - dropped)) | (zSig1 != 0);
        flag increment = roundingIncrements(zSign, kept & 1, rest, roundingMode);
        // Tininess is judged after rounding at full width: at zExp 0, a float's 24 ones that round
        // up reach the smallest normal and raise no underflow.
        isTiny = zExp < 0 || !increment || kept != allOnes;
        shift64ExtraRightJamming(zSig0, zSig1, 1 - zExp, &zSig0, &zSig1);
        zExp = 0;
    }
    bits64 kept = zSig0 >> dropped;
    bits64 rest = (zSig0 << (64 - dropped)) | (zSig1 != 0);
    if (rest != 0) {
        float_raise(isTiny ? float_flag_underflow | float_flag_inexact : float_flag_inexact);
    }
    float_rounded_up = rest != 0 && roundingIncrements(zSign, kept & 1, rest, roundingMode);
    kept += float_rounded_up;
    if (zExp == 0) {
        if (kept >> fracBits) {
            zExp = 1;
        }
    } else if (kept >> (fracBits + 1)) {
        kept >>= 1;
        ++zExp;
    } else if (kept == 0) {
        zExp = 0;
    }
    // Tested after rounding, so that a carry out of exponent field maxExp - 1 is caught as well.
    if (zExp >= maxExp) {
        float_raise(float_flag_overflow | float_flag_inexact);
        if (overflowGivesLargest(zSign, roundingMode)) {
            float_rounded_up = 0;
            return ((bits64)zSign << signShift) | (((bits64)maxExp - 1) << fracBits)
                | ((1ull << fracBits) - 1);
        }
        float_rounded_up = 1;
        return ((bits64)zSign << signShift) | ((bits64)maxExp << fracBits);
    }
    return ((bits64)zSign << signShift) | ((bits64)zExp << fracBits) | (kept & ((1ull << fracBits) - 1));
}

} // namespace

float32 roundAndPackFloat32(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode)
{
    return (float32)roundAndPackBinary(zSign, zExp, zSig0, zSig1, roundingMode, 23, 0xFF);
}

float64 roundAndPackFloat64(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode)
{
    return roundAndPackBinary(zSign, zExp, zSig0, zSig1, roundingMode, 52, 0x7FF);
}
