// Series evaluation and the final rounding of the 80-bit kernels.
#include "softfloat/QuadKernelSupport.h"

namespace quadkernel {

float128 exactValue(floatx80 a)
{
    return exactValueScaled(a, 0);
}

float128 exactValueScaled(floatx80 a, int32 n)
{
    const flag sign = extractFloatx80Sign(a);
    if (a.low == 0)
        return packFloat128(sign, 0, 0, 0);
    // Packing expects the leading one at bit 112 and an exponent one too low, so an integer needs
    // 111 added; less the 63 of the significand's scale, that is the 48 below.
    const int32 field = extractFloatx80Exp(a);
    // The significand as an integer times 2^(field - 16383 - 63); field 0 weighs as 1.
    return normalizeRoundAndPackFloat128(sign, (field == 0 ? 1 : field) + 48 + n, 0, a.low, kNearest);
}

int32 normalisedExponent(floatx80 a)
{
    const int32 field = extractFloatx80Exp(a);
    // The smallest denormal, with field 0 and significand 1, gives 1 - 16383 - 63 = -16445.
    return (field == 0 ? 1 : field) - 16383 - countLeadingZeros64(a.low);
}

float128 polynomial(const float128* c, unsigned count, float128 x)
{
    // Starts from the highest coefficient, so count must be at least 1.
    float128 sum = c[count - 1];
    for (unsigned i = count - 1; i-- > 0;)
        sum = add(c[i], mul(sum, x));
    return sum;
}

floatx80 Rounding::finish(float128 value, int32 scale, int8 rm, Residual residual)
{
    // Must precede every return path that rounds, the default case's conversion included, or those
    // flags would be hidden too.
    hidden_.end();
    switch (classifyFloat128(value)) {
    case Float128Class::Zero:
        return packFloatx80(extractFloat128Sign(value), 0, 0);
    case Float128Class::Finite:
        break;
    default:
        return float128_to_floatx80(value, rm);
    }
    UnpackedFloat128 u = unpackFiniteFloat128(value);
    // The leading one moves from bit 112 to bit 63 of high; the 15 bits left clear at the bottom
    // of low give the residual room.
    bits64 high = (bits64)(u.sig >> 49), low = (bits64)(u.sig << 15);
    if (residual == Residual::AwayFromZero)
        low |= 1;
    if (residual == Residual::TowardZero) {
        // One unit of the 128-bit window less: below every bit the value holds.
        if (low-- == 0)
            --high;
        return normalizeRoundAndPackFloatx80(u.sign, u.exp + scale, high, low, rm);
    }
    const floatx80 result = roundAndPackFloatx80(u.sign, u.exp + scale, high, low, rm);
    // An infinite result is left out; exponent field 0 marks the tiny case.
    if (residual == Residual::FlaggedInexact && (result.high & 0x7FFF) != 0x7FFF)
        float_raise((result.high & 0x7FFF) == 0 ? float_flag_underflow | float_flag_inexact : float_flag_inexact);
    return result;
}

} // namespace quadkernel
