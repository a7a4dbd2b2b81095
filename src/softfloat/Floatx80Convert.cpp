// Conversions between 80-bit values and integers, 32-, 64- and 128-bit formats, and rounding to an
// integral 80-bit value.
#include "softfloat/SoftFloatNaN.h"

namespace {

// The cast through int16_t sign-extends, so this holds -32768 and its low 16 bits are 0x8000.
const int32 indefinite16 = (int32)(int16_t)0x8000;
const int32 indefinite32 = (int32)0x80000000u;
const int64 indefinite64 = (int64)0x8000000000000000ull;

// The magnitude of a finite value rounded to an integer, when it fits in 64 bits.
struct RoundedInteger {
    bits64 magnitude;
    flag fits;
    flag inexact;
};

// At exponent 0x403E the last significand bit weighs 1, so the right shift leaves the integer in
// whole and the discarded bits in fraction, with the half at bit 63. For 2.5 the shift is 62,
// whole is 2 and fraction is exactly a half, so nearest even keeps 2.
RoundedInteger roundToInteger(UnpackedFloatx80 u, int8 roundingMode)
{
    RoundedInteger r = {0, 1, 0};
    int32 shiftCount = 0x403E - u.exp;
    // A larger exponent means at least 2^64, which must be turned away before a negative count
    // reaches the shift.
    if (shiftCount < 0) {
        r.fits = 0;
        return r;
    }
    bits64 whole, fraction;
    // Jamming folds bits shifted out past fraction into its lowest bit, so even a tiny value stays
    // inexact and can still round away from 0 in a directed mode.
    shift64ExtraRightJamming(u.sig, 0, shiftCount, &whole, &fraction);
    r.inexact = fraction != 0;
    float_rounded_up = 0;
    if (roundingIncrements(u.sign, whole & 1, fraction, roundingMode)) {
        float_rounded_up = 1;
        ++whole;
        if (whole == 0) {
            r.fits = 0;
        }
    }
    r.magnitude = whole;
    return r;
}

// Signed result of a conversion to an integer of the given limits. Values outside the range
// give `outOfRange` (for a NaN or invalid encoding, the value of a negative overflow).
int64 floatx80ToInteger(floatx80 a, int8 roundingMode, bits64 maxPositive, int64 positiveOverflow,
                        int64 negativeOverflow)
{
    Floatx80Class aClass = classifyFloatx80(a);
    flag aSign = extractFloatx80Sign(a);
    if (aClass == Floatx80Class::Zero) {
        return 0;
    }
    if (aClass == Floatx80Class::Invalid || aClass == Floatx80Class::NaN) {
        float_raise(float_flag_invalid);
        return negativeOverflow;
    }
    // An infinity keeps fits at 0 and so takes the out-of-range branch below.
    RoundedInteger r = {0, 0, 0};
    if (aClass == Floatx80Class::Finite) {
        r = roundToInteger(unpackFiniteFloatx80(a), roundingMode);
    }
    // The range is checked after rounding, and a negative value may reach one unit further. For 16
    // bits to nearest, 32767.5 becomes 32768 and overflows, while -32768.4 has the same magnitude
    // but a limit of 0x8000, and passes.
    if (!r.fits || r.magnitude > maxPositive + aSign) {
        // The indefinite is no rounding of the value: an x87 store leaves C1 clear.
        float_rounded_up = 0;
        float_raise(float_flag_invalid);
        return aSign ? negativeOverflow : positiveOverflow;
    }
    // Reached only when the integer is delivered, so invalid and inexact are not raised together
    // here.
    if (r.inexact) {
        float_raise(float_flag_inexact);
    }
    // Negating while still unsigned lets a magnitude of 2^63 become the most negative int64
    // without signed overflow.
    return aSign ? (int64)(0 - r.magnitude) : (int64)r.magnitude;
}

} // namespace

floatx80 int32_to_floatx80(int32 a)
{
    return int64_to_floatx80(a);
}

// Exact, since 64 significand bits hold any int64 magnitude; hence no rounding mode. For -5 the
// magnitude has 61 leading zeros, giving exponent 0x4001 and significand 0xA000000000000000.
floatx80 int64_to_floatx80(int64 a)
{
    // Zero has no leading one to shift up to the integer bit, so it is packed directly.
    if (a == 0) {
        return packFloatx80(0, 0, 0);
    }
    flag zSign = a < 0;
    // The unsigned negation also covers the most negative int64, whose magnitude 2^63 has no
    // positive int64.
    bits64 magnitude = zSign ? 0 - (bits64)a : (bits64)a;
    int8 shiftCount = countLeadingZeros64(magnitude);
    return packFloatx80(zSign, 0x403E - shiftCount, magnitude << shiftCount);
}

int32 floatx80_to_int16(floatx80 a, int8 roundingMode)
{
    return (int32)floatx80ToInteger(a, roundingMode, 0x7FFF, indefinite16, indefinite16);
}

int32 floatx80_to_int32(floatx80 a, int8 roundingMode)
{
    return (int32)floatx80ToInteger(a, roundingMode, 0x7FFFFFFF, indefinite32, indefinite32);
}

int32 floatx80_to_int32_round_to_zero(floatx80 a)
{
    return (int32)floatx80ToInteger(a, float_round_to_zero, 0x7FFFFFFF, indefinite32, indefinite32);
}

int64 floatx80_to_int64(floatx80 a, int8 roundingMode)
{
    return floatx80ToInteger(a, roundingMode, 0x7FFFFFFFFFFFFFFFull, indefinite64, indefinite64);
}

// Positive overflow, +infinity included, gives the largest int64; negative overflow, a NaN or an
// invalid encoding gives the smallest. Each of them raises invalid.
int64 floatx80_to_int64_round_to_zero(floatx80 a)
{
    // Saturates: a scale factor beyond the range still has to act as a huge one.
    return floatx80ToInteger(a, float_round_to_zero, 0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFll,
                             indefinite64);
}

float32 floatx80_to_float32(floatx80 a, int8 roundingMode)
{
    flag aSign = extractFloatx80Sign(a);
    switch (classifyFloatx80(a)) {
    case Floatx80Class::Invalid:
        float_raise(float_flag_invalid);
        return float32DefaultNaN;
    case Floatx80Class::NaN:
        return floatx80NaNToFloat32(a);
    case Floatx80Class::Infinity:
        return ((bits32)aSign << 31) | 0x7F800000u;
    case Floatx80Class::Zero:
        return (bits32)aSign << 31;
    default:
        break;
    }
    UnpackedFloatx80 u = unpackFiniteFloatx80(a);
    // Swapping bias 0x3FFF for 0x7F turns the exponent of 1.0 into 0x7F. The result may be 0 or
    // less, or too large for the format; the packing step then denormalises or overflows.
    return roundAndPackFloat32(aSign, u.exp - 0x3FFF + 0x7F, u.sig, 0, roundingMode);
}

float64 floatx80_to_float64(floatx80 a, int8 roundingMode)
{
    flag aSign = extractFloatx80Sign(a);
    switch (classifyFloatx80(a)) {
    case Floatx80Class::Invalid:
        float_raise(float_flag_invalid);
        return float64DefaultNaN;
    case Floatx80Class::NaN:
        return floatx80NaNToFloat64(a);
    case Floatx80Class::Infinity:
        return ((bits64)aSign << 63) | 0x7FF0000000000000ull;
    case Floatx80Class::Zero:
        return (bits64)aSign << 63;
    default:
        break;
    }
    UnpackedFloatx80 u = unpackFiniteFloatx80(a);
    // For 2^-1023 the exponent 0x3C00 becomes 0 here, so the packing step makes a denormal of it.
    return roundAndPackFloat64(aSign, u.exp - 0x3FFF + 0x3FF, u.sig, 0, roundingMode);
}

float128 floatx80_to_float128(floatx80 a)
{
    flag aSign = extractFloatx80Sign(a);
    switch (classifyFloatx80(a)) {
    case Floatx80Class::Invalid:
        float_raise(float_flag_invalid);
        return float128DefaultNaN();
    case Floatx80Class::NaN:
        return floatx80NaNToFloat128(a);
    case Floatx80Class::Infinity:
        return packFloat128(aSign, 0x7FFF, 0, 0);
    case Floatx80Class::Zero:
        return packFloat128(aSign, 0, 0, 0);
    default:
        break;
    }
    // Exact: the 64-bit significand fits, and 80-bit denormals are float128 subnormals above its
    // smallest.
    UnpackedFloatx80 u = unpackFiniteFloatx80(a);
    bits64 zSig0, zSig1;
    // The shift by 15 takes the integer bit from bit 63 to bit 48, the hidden bit's place. Packing
    // adds that bit into the exponent field, hence the exponent less one below: 1.0 passes 0x3FFE
    // and ends with 0x3FFF.
    shift128Right(u.sig, 0, 15, &zSig0, &zSig1);
    return roundAndPackFloat128(aSign, u.exp - 1, zSig0, zSig1, 0, float_round_nearest_even);
}

floatx80 floatx80_round_to_int(floatx80 a, int8 roundingMode)
{
    Floatx80Class aClass = classifyFloatx80(a);
    switch (aClass) {
    case Floatx80Class::Invalid:
        float_raise(float_flag_invalid);
        return floatx80DefaultNaN();
    case Floatx80Class::NaN:
        return propagateFloatx80NaN(a);
    case Floatx80Class::Infinity:
    case Floatx80Class::Zero:
        return a;
    default:
        break;
    }
    int32 aExp = extractFloatx80Exp(a);
    // Zeros have already returned, so exponent 0 here means a denormal or pseudo-denormal.
    if (aExp == 0)
        float_raise(float_flag_denormal);
    // The last significand bit weighs 1 or more from this exponent on, so the value is already
    // integral.
    if (aExp >= 0x403E) {
        return a;
    }
    flag aSign = extractFloatx80Sign(a);
    if (aExp < 0x3FFF) {
        float_raise(float_flag_inexact);
        // Below 1 in magnitude: 0 or 1 by the rounding mode; above a half rounds away to nearest.
        bits64 aSig = extractFloatx80Frac(a);
        // Exponent 0x3FFE covers 0.5 up to 1, and the shift drops the integer bit: 0.5 leaves
        // nothing and goes to 0 to nearest, 0.75 leaves a bit and goes to 1. A zero result keeps
        // the operand's sign.
        flag toOne = belowOneRoundsToOne(aSign, aExp == 0x3FFE && (aSig << 1) != 0, roundingMode);
        float_rounded_up = toOne;
        return toOne ? packFloatx80(aSign, 0x3FFF, 0x8000000000000000ull) : packFloatx80(aSign, 0, 0);
    }
    bits64 aSig = extractFloatx80Frac(a);
    // The exponent is now 0x3FFF to 0x403D, so this shift and the one that aligns roundBits both
    // stay within 1 to 63.
    bits64 lastBitMask = 1ull << (0x403E - aExp);
    bits64 roundMask = lastBitMask - 1;
    bits64 fraction = aSig & roundMask;
    if (fraction == 0) {
        return a;
    }
    float_raise(float_flag_inexact);
    bits64 zSig = aSig & ~roundMask;
    bits64 roundBits = fraction << (64 - (0x403E - aExp));
    float_rounded_up = 0;
    if (roundingIncrements(aSign, (zSig & lastBitMask) != 0, roundBits, roundingMode)) {
        float_rounded_up = 1;
        zSig += lastBitMask;
        // A carry out of bit 63 leaves zero, and the value is the next power of two. To nearest,
        // 3.5 has unit bit 62 set and a tie, so 0xC000000000000000 plus that unit wraps and packs
        // as 4, with exponent 0x4001.
        if (zSig == 0) {
            ++aExp;
            zSig = 0x8000000000000000ull;
        }
    }
    return packFloatx80(aSign, aExp, zSig);
}
