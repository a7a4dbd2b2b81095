// 128-bit addition, subtraction, multiplication, division, IEEE remainder and rounding to an
// integral value.
#include "softfloat/SoftFloatNaN.h"

namespace {

// Arithmetic on 128-bit floats held as sign, exponent and integer significand. The binary
// operations settle NaN, infinity and zero operands first, so that only finite non-zero values are
// unpacked, with the hidden bit at 112. They then work in plain 128-bit integers, folding lost low
// bits into a sticky bit, and pass a computed non-zero result to roundAndPackWide, which does the
// one rounding. Rounding to an integral value works on the significand directly and packs its own
// result. Exceptional cases are reported through float_raise.
const int32 hiddenBitPosition = 112;
const bits128 hiddenBit = (bits128)1 << hiddenBitPosition;

int countLeadingZeros128(bits128 a)
{
    bits64 high = (bits64)(a >> 64);
    return high != 0 ? countLeadingZeros64(high) : 64 + countLeadingZeros64((bits64)a);
}

// Bits shifted out are ORed into bit 0, so that later rounding still sees an inexact value: 0b1011
// by 2 gives 0b10, then 0b11. Counts 0 and 128 or more are handled apart because a 128-bit shift
// by 128 is undefined.
bits128 shiftRightJamming128(bits128 a, int32 count)
{
    if (count == 0) {
        return a;
    }
    if (count >= 128) {
        return a != 0;
    }
    return (a >> count) | ((a << (128 - count)) != 0);
}

// Rounds sign * sig * 2^(exp - 16383 - point), point being the bit of sig that weighs one unit
// at exponent exp. sig must not be zero.
float128 roundAndPackWide(flag sign, int32 exp, bits128 sig, int32 point, int8 roundingMode)
{
    // Leading one to bit 126: the significand at bits 14..126, 14 round bits below it.
    int32 lead = 127 - countLeadingZeros128(sig);
    // Only a leading one at bit 127 needs the right shift, and the jamming keeps the bit it drops.
    // A product of 2 or more before scaling, such as 1.5 * 1.5, arrives that way.
    sig = lead <= 126 ? sig << (126 - lead) : shiftRightJamming128(sig, lead - 126);
    exp += lead - point;
    bits128 significand = sig >> 14;
    bits64 roundBits = (bits64)sig << 50;
    // The hidden bit is still set in the significand and adds one to the exponent field when
    // packed, hence exp - 1.
    return roundAndPackFloat128(sign, exp - 1, (bits64)(significand >> 64), (bits64)significand,
                                roundBits, roundingMode);
}

float128 infinity(flag sign)
{
    return packFloat128(sign, 0x7FFF, 0, 0);
}

// Adds a to b with b's sign replaced by bSign, which serves both addition and subtraction. NaNs
// are propagated from the operands as given, so subtraction does not flip a NaN's sign.
float128 addWithSign(float128 a, float128 b, flag bSign, int8 roundingMode)
{
    Float128Class aClass = classifyFloat128(a);
    Float128Class bClass = classifyFloat128(b);
    if (aClass == Float128Class::NaN || bClass == Float128Class::NaN) {
        return propagateFloat128NaN(a, b);
    }
    flag aSign = extractFloat128Sign(a);
    if (aClass == Float128Class::Infinity) {
        if (bClass == Float128Class::Infinity && aSign != bSign) {
            float_raise(float_flag_invalid);
            return float128DefaultNaN();
        }
        return a;
    }
    if (bClass == Float128Class::Infinity) {
        return infinity(bSign);
    }
    if (bClass == Float128Class::Zero) {
        if (aClass == Float128Class::Zero) {
            // Zeros of equal sign keep it; opposite zeros give +0, or -0 when rounding down.
            return packFloat128(aSign == bSign ? aSign : roundingMode == float_round_down, 0, 0, 0);
        }
        return a;
    }
    if (aClass == Float128Class::Zero) {
        // b's own sign bit may differ from bSign in a subtraction, so it is rewritten before b is
        // returned.
        b.high = (b.high & 0x7FFFFFFFFFFFFFFFull) | ((bits64)bSign << 63);
        return b;
    }
    UnpackedFloat128 ua = unpackFiniteFloat128(a);
    UnpackedFloat128 ub = unpackFiniteFloat128(b);
    ub.sign = bSign;
    // Ordering by magnitude keeps the alignment count from going negative and large - small from
    // wrapping.
    flag bigger = ua.exp > ub.exp || (ua.exp == ub.exp && ua.sig >= ub.sig);
    if (!bigger) {
        UnpackedFloat128 t = ua;
        ua = ub;
        ub = t;
    }
    // Ten guard bits below the significands, the smaller aligned with jamming.
    bits128 large = ua.sig << 10;
    // A shift of up to 10 loses nothing, so deep cancellation stays exact. Beyond that the
    // difference drops by at most one place, and the sticky bit stays below the rounding position.
    bits128 small = shiftRightJamming128(ub.sig << 10, ua.exp - ub.exp);
    if (ua.sign == ub.sign) {
        return roundAndPackWide(ua.sign, ua.exp, large + small, hiddenBitPosition + 10, roundingMode);
    }
    if (large == small) {
        return packFloat128(roundingMode == float_round_down, 0, 0, 0);
    }
    return roundAndPackWide(ua.sign, ua.exp, large - small, hiddenBitPosition + 10, roundingMode);
}

} // namespace

float128 float128_add(float128 a, float128 b, int8 roundingMode)
{
    return addWithSign(a, b, extractFloat128Sign(b), roundingMode);
}

float128 float128_sub(float128 a, float128 b, int8 roundingMode)
{
    return addWithSign(a, b, !extractFloat128Sign(b), roundingMode);
}

float128 float128_mul(float128 a, float128 b, int8 roundingMode)
{
    Float128Class aClass = classifyFloat128(a);
    Float128Class bClass = classifyFloat128(b);
    if (aClass == Float128Class::NaN || bClass == Float128Class::NaN) {
        return propagateFloat128NaN(a, b);
    }
    flag zSign = extractFloat128Sign(a) ^ extractFloat128Sign(b);
    if (aClass == Float128Class::Infinity || bClass == Float128Class::Infinity) {
        // Infinity times zero has no meaningful value, so it must be caught before the infinity
        // result.
        if (aClass == Float128Class::Zero || bClass == Float128Class::Zero) {
            float_raise(float_flag_invalid);
            return float128DefaultNaN();
        }
        return infinity(zSign);
    }
    if (aClass == Float128Class::Zero || bClass == Float128Class::Zero) {
        return packFloat128(zSign, 0, 0, 0);
    }
    UnpackedFloat128 ua = unpackFiniteFloat128(a);
    UnpackedFloat128 ub = unpackFiniteFloat128(b);
    bits64 z0, z1, z2, z3;
    mul128To256((bits64)(ua.sig >> 64), (bits64)ua.sig, (bits64)(ub.sig >> 64), (bits64)ub.sig,
                &z0, &z1, &z2, &z3);
    // The 226-bit product has its leading one at bit 224 or 225; keep its top 128 bits from bit
    // 98 up, with the rest jammed.
    bits128 top = ((bits128)z0 << 64) | z1;
    bits128 bottom = ((bits128)z2 << 64) | z3;
    // Bit 224 of the product lands on bit 126, the unit bit passed below. For 1.5 * 1.5 the
    // leading one is at 225, so it lands on 127 and roundAndPackWide raises the exponent from
    // 0x3FFF to 0x4000, giving 2.25.
    bits128 sig = (top << 30) | (bottom >> 98) | ((bottom << 30) != 0);
    return roundAndPackWide(zSign, ua.exp + ub.exp - 0x3FFF, sig, 126, roundingMode);
}

float128 float128_div(float128 a, float128 b, int8 roundingMode)
{
    Float128Class aClass = classifyFloat128(a);
    Float128Class bClass = classifyFloat128(b);
    if (aClass == Float128Class::NaN || bClass == Float128Class::NaN) {
        return propagateFloat128NaN(a, b);
    }
    flag zSign = extractFloat128Sign(a) ^ extractFloat128Sign(b);
    if (aClass == Float128Class::Infinity) {
        if (bClass == Float128Class::Infinity) {
            float_raise(float_flag_invalid);
            return float128DefaultNaN();
        }
        return infinity(zSign);
    }
    if (bClass == Float128Class::Infinity) {
        return packFloat128(zSign, 0, 0, 0);
    }
    if (bClass == Float128Class::Zero) {
        if (aClass == Float128Class::Zero) {
            float_raise(float_flag_invalid);
            return float128DefaultNaN();
        }
        // Reached only for a finite non-zero dividend; infinity divided by zero has already
        // returned without this flag.
        float_raise(float_flag_divbyzero);
        return infinity(zSign);
    }
    if (aClass == Float128Class::Zero) {
        return packFloat128(zSign, 0, 0, 0);
    }
    UnpackedFloat128 ua = unpackFiniteFloat128(a);
    UnpackedFloat128 ub = unpackFiniteFloat128(b);
    int32 zExp = ua.exp - ub.exp + 0x3FFF;
    bits128 remainder = ua.sig;
    // Brings the quotient into [1, 2), so its first bit is a one. For 1 / 3 the significands are
    // 1.0 and 1.5: the dividend doubles and zExp falls from 0x3FFE to 0x3FFD.
    if (remainder < ub.sig) {
        remainder <<= 1;
        --zExp;
    }
    // Restoring division: 127 quotient bits, the first of them the integer bit.
    bits128 quotient = 0;
    // The remainder stays below twice ub.sig at the top of each step, so one subtraction is enough
    // and the doubling cannot overflow.
    for (int i = 0; i < 127; ++i) {
        quotient <<= 1;
        if (remainder >= ub.sig) {
            remainder -= ub.sig;
            quotient |= 1;
        }
        remainder <<= 1;
    }
    // A remainder left over means the quotient is inexact; it becomes the sticky bit.
    quotient |= remainder != 0;
    return roundAndPackWide(zSign, zExp, quotient, 126, roundingMode);
}

float128 float128_rem(float128 a, float128 b, int8 roundingMode)
{
    Float128Class aClass = classifyFloat128(a);
    Float128Class bClass = classifyFloat128(b);
    if (aClass == Float128Class::NaN || bClass == Float128Class::NaN) {
        return propagateFloat128NaN(a, b);
    }
    if (aClass == Float128Class::Infinity || bClass == Float128Class::Zero) {
        float_raise(float_flag_invalid);
        return float128DefaultNaN();
    }
    if (aClass == Float128Class::Zero || bClass == Float128Class::Infinity) {
        return a;
    }
    UnpackedFloat128 ua = unpackFiniteFloat128(a);
    UnpackedFloat128 ub = unpackFiniteFloat128(b);
    int32 expDiff = ua.exp - ub.exp;
    // Here |a| is below |b| / 2, so the nearest multiple of b is zero and a is its own remainder.
    if (expDiff < -1) {
        return a;
    }
    flag zSign = ua.sign;
    bits128 remainder;
    int32 zExp;
    if (expDiff == -1) {
        // Past |b| / 2 only when a's significand is the larger; a tie keeps the even quotient 0.
        if (ua.sig <= ub.sig) {
            return a;
        }
        // The nearest quotient is 1 in magnitude, so the result is |b| - |a| with a's sign
        // reversed, counted in a's last place. For a = 1.5 and b = 2 this gives -0.5.
        remainder = (ub.sig << 1) - ua.sig;
        zExp = ua.exp;
        zSign = !zSign;
    } else {
        // Long division, 14 quotient bits a step so that the dividend stays within 128 bits.
        flag negated;
        remainder = nearestEvenRemainder(ua.sig, ub.sig, expDiff, 14, &negated);
        if (negated) {
            zSign = !zSign;
        }
        zExp = ub.exp;
    }
    // A zero remainder takes a's sign whatever zSign became, and roundAndPackWide does not accept
    // zero.
    if (remainder == 0) {
        return packFloat128(ua.sign, 0, 0, 0);
    }
    // Exact: the remainder is a multiple of the smaller operand's last place.
    return roundAndPackWide(zSign, zExp, remainder, hiddenBitPosition, roundingMode);
}

float128 float128_round_to_int(float128 a, int8 roundingMode)
{
    Float128Class aClass = classifyFloat128(a);
    if (aClass == Float128Class::NaN) {
        return propagateFloat128NaN(a);
    }
    int32 aExp = extractFloat128Exp(a);
    // From this exponent up the last significand bit weighs at least one, so the value is already
    // integral. Zeros and infinities return unchanged too.
    if (aClass != Float128Class::Finite || aExp >= 0x3FFF + hiddenBitPosition) {
        return a;
    }
    flag aSign = extractFloat128Sign(a);
    if (aExp < 0x3FFF) {
        float_raise(float_flag_inexact);
        // Exponent 0x3FFE covers [0.5, 1), so a non-zero fraction means strictly above one half;
        // exactly 0.5 gives false.
        flag aboveHalf =
            aExp == 0x3FFE && (extractFloat128Frac0(a) | extractFloat128Frac1(a)) != 0;
        flag toOne = belowOneRoundsToOne(aSign, aboveHalf, roundingMode);
        return packFloat128(aSign, toOne ? 0x3FFF : 0, 0, 0);
    }
    UnpackedFloat128 u = unpackFiniteFloat128(a);
    // Between 1 and 112 here, which keeps the shifts below within range.
    int32 fractionBits = 0x3FFF + hiddenBitPosition - aExp;
    bits128 lastBitMask = (bits128)1 << fractionBits;
    bits128 fraction = u.sig & (lastBitMask - 1);
    if (fraction == 0) {
        return a;
    }
    float_raise(float_flag_inexact);
    bits128 sig = u.sig - fraction;
    // The fraction is moved to the top of the word, so one half reads 0x8000000000000000, with
    // lower bits jammed. For 2.5, fractionBits is 111 and the fraction 2^110, giving exactly that
    // half.
    bits64 roundBits = (bits64)((fraction << (128 - fractionBits)) >> 64)
        | (((bits64)(fraction << (128 - fractionBits))) != 0);
    if (roundingIncrements(aSign, (sig & lastBitMask) != 0, roundBits, roundingMode)) {
        sig += lastBitMask;
        // The increment can carry past the hidden bit: 3.5 rounded up to 4 makes sig 2^113, which
        // is halved while the exponent goes from 0x4000 to 0x4001.
        if (sig >> (hiddenBitPosition + 1)) {
            sig >>= 1;
            ++aExp;
        }
    }
    // aExp is already the final field, so the hidden bit must go or packing would add one to it.
    sig &= hiddenBit - 1;
    return packFloat128(aSign, aExp, (bits64)(sig >> 64), (bits64)sig);
}
