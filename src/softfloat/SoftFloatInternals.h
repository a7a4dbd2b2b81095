// Field access, packing, normalisation and rounding of the software floating point, shared by its
// routines and by callers that build exact operations of their own from the same steps.
#pragma once

#include "softfloat/SoftFloatMacros.h"
#include "softfloat/softfloat.h"

// floatx80 fields. The exponent field of a normal value is 1..0x7FFE with the integer bit set.
inline bits64 extractFloatx80Frac(floatx80 a) { return a.low; }
inline int32 extractFloatx80Exp(floatx80 a) { return a.high & 0x7FFF; }
inline flag extractFloatx80Sign(floatx80 a) { return a.high >> 15; }

inline floatx80 packFloatx80(flag zSign, int32 zExp, bits64 zSig)
{
    floatx80 z;
    z.low = zSig;
    z.high = (bits16)(((bits16)zSign << 15) + zExp);
    return z;
}

// float128 fields: Frac0 is the top 48 fraction bits, Frac1 the low 64.
inline bits64 extractFloat128Frac1(float128 a) { return a.low; }
inline bits64 extractFloat128Frac0(float128 a) { return a.high & 0x0000FFFFFFFFFFFFull; }
inline int32 extractFloat128Exp(float128 a) { return (a.high >> 48) & 0x7FFF; }
inline flag extractFloat128Sign(float128 a) { return a.high >> 63; }

// zSig0 may carry the hidden bit at bit 48: it is added into the exponent field, as a carry out
// of rounding should be.
inline float128 packFloat128(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1)
{
    float128 z;
    z.low = zSig1;
    z.high = ((bits64)zSign << 63) + ((bits64)zExp << 48) + zSig0;
    return z;
}

// A denormal significand shifted until its integer bit is set; *zExpPtr = 1 - shift, the exponent
// that keeps the value. A pseudo-denormal (integer bit already set) gives exponent 1.
void normalizeFloatx80Subnormal(bits64 aSig, int32* zExpPtr, bits64* zSigPtr);

// The same for a float128 fraction, leaving the leading one at bit 48 of *zSig0Ptr.
void normalizeFloat128Subnormal(bits64 aSig0, bits64 aSig1, int32* zExpPtr, bits64* zSig0Ptr,
                                bits64* zSig1Ptr);

// Rounds sign * zSig0.zSig1 * 2^(zExp - 16383) (integer bit at bit 63 of zSig0, zSig1 the bits
// below it) to a floatx80 and packs it. zExp <= 0 denormalises; overflow gives an infinity or the
// largest value by the rounding mode. Raises inexact, underflow (tiny after rounding and inexact)
// and overflow.
floatx80 roundAndPackFloatx80(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode);

// The same at a precision of the x87's precision control: single and double round the
// significand to 24 and 53 bits counted from bit 63, in the 80-bit exponent range (a denormal
// result keeps the same rounding position, so it has fewer bits).
floatx80 roundAndPackFloatx80AtPrecision(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1,
                                         int8 roundingMode, int8 precision);

// roundAndPackFloatx80AtPrecision with the common case inline: at the full 64 bits, a normal
// result well inside the range, exact or rounded to nearest, cannot overflow, underflow or lose
// its integer bit.
inline floatx80 roundAndPackFloatx80(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode,
                                     int8 precision)
{
    if (precision != floatx80_precision_single && precision != floatx80_precision_double &&
        zExp > 0 && zExp < 0x7FFE && (zSig0 >> 63) != 0 &&
        (zSig1 == 0 || roundingMode == float_round_nearest_even)) {
        float_rounded_up = 0;
        if (zSig1 != 0) {
            float_raise(float_flag_inexact);
            if (zSig1 > 0x8000000000000000ull || (zSig1 == 0x8000000000000000ull && (zSig0 & 1))) {
                float_rounded_up = 1;
                if (++zSig0 == 0) {
                    ++zExp;
                    zSig0 = 0x8000000000000000ull;
                }
            }
        }
        return packFloatx80(zSign, zExp, zSig0);
    }
    return roundAndPackFloatx80AtPrecision(zSign, zExp, zSig0, zSig1, roundingMode, precision);
}

// As roundAndPackFloatx80 for a significand whose leading one may be anywhere (zero gives zero).
floatx80 normalizeRoundAndPackFloatx80(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1,
                                       int8 roundingMode, int8 precision = floatx80_precision_extended);

// Rounds and packs a float128 in SoftFloat's convention: zSig0:zSig1 holds the significand with its
// hidden bit at bit 48 of zSig0, zSig2 the bits below it, and zExp is one less than the exponent
// field of a normal result (the hidden bit adds the one). zExp < 0 denormalises.
float128 roundAndPackFloat128(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, bits64 zSig2,
                              int8 roundingMode);

// As roundAndPackFloat128 for a significand zSig0:zSig1 whose leading one may be anywhere.
float128 normalizeRoundAndPackFloat128(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1,
                                       int8 roundingMode);

// Rounds sign * zSig0.zSig1 * 2^(zExp - bias) (integer bit at bit 63 of zSig0) to the 32- or 64-bit
// format and packs it, with the same flags as roundAndPackFloatx80. zExp is the exponent field of a
// normal result.
float32 roundAndPackFloat32(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode);
float64 roundAndPackFloat64(flag zSign, int32 zExp, bits64 zSig0, bits64 zSig1, int8 roundingMode);

// Whether rounding a value whose discarded bits are roundBits (bit 63 weighs half a unit in the
// last place) adds one unit to a magnitude whose last bit is lastBit.
inline flag roundingIncrements(flag sign, bits64 lastBit, bits64 roundBits, int8 roundingMode)
{
    switch (roundingMode) {
    case float_round_nearest_even:
        return roundBits > 0x8000000000000000ull || (roundBits == 0x8000000000000000ull && lastBit);
    case float_round_down:
        return sign && roundBits != 0;
    case float_round_up:
        return !sign && roundBits != 0;
    default:
        return 0;
    }
}

// Whether a non-zero value of magnitude below 1 rounds to 1 rather than 0 in this mode;
// `aboveHalf` tells a magnitude above one half (a half itself goes to the even 0).
inline flag belowOneRoundsToOne(flag sign, flag aboveHalf, int8 roundingMode)
{
    switch (roundingMode) {
    case float_round_nearest_even:
        return aboveHalf;
    case float_round_down:
        return sign;
    case float_round_up:
        return !sign;
    default:
        return 0;
    }
}

// The remainder of aSig * 2^expDiff (expDiff >= 0) by bSig with the quotient rounded to
// nearest even, by long division of at most stepBits quotient bits a step (the dividend must
// stay within 128 bits). When the quotient rounds up, the magnitude of the negative remainder
// comes back and *negated is set.
bits128 nearestEvenRemainder(bits128 aSig, bits128 bSig, int32 expDiff, int32 stepBits,
                             flag* negated);

// Whether an overflow in this mode gives the largest finite value instead of an infinity.
inline flag overflowGivesLargest(flag sign, int8 roundingMode)
{
    return roundingMode == float_round_to_zero || (sign && roundingMode == float_round_up)
        || (!sign && roundingMode == float_round_down);
}
