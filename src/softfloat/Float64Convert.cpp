// Conversions of the 32- and 64-bit formats: widening to 64 and 80 bits, narrowing to 32 bits, and
// rounding to integers.
#include "softfloat/SoftFloatNaN.h"

namespace {

// A finite non-zero value of a binary format as sign, exponent field (below 1 for subnormals)
// and significand with its integer bit at bit 63.
UnpackedFloatx80 unpackFinite(bits64 fraction, int32 exp, flag sign, int fracBits)
{
    UnpackedFloatx80 u;
    u.sign = sign;
    if (exp == 0) {
        bits64 sig = fraction << (63 - fracBits);
        int8 shiftCount = countLeadingZeros64(sig);
        u.sig = sig << shiftCount;
        u.exp = 1 - shiftCount;
    } else {
        u.sig = (fraction | (1ull << fracBits)) << (63 - fracBits);
        u.exp = exp;
    }
    return u;
}

// Widens a 32- or 64-bit value (ExpBits exponent and FracBits fraction bits) to 80 bits, which
// hold every such value exactly; a NaN goes through the format's NaN conversion.
template <typename Float, int ExpBits, int FracBits>
floatx80 widenToFloatx80(Float a, floatx80 (*nanToFloatx80)(Float))
{
    constexpr int32 expAllOnes = (1 << ExpBits) - 1;
    constexpr int32 bias = expAllOnes >> 1;
    flag aSign = a >> (ExpBits + FracBits);
    int32 aExp = (a >> FracBits) & expAllOnes;
    bits64 aFrac = a & ((1ull << FracBits) - 1);
    if (aExp == expAllOnes) {
        return aFrac ? nanToFloatx80(a) : packFloatx80(aSign, 0x7FFF, 0x8000000000000000ull);
    }
    if (aExp == 0 && aFrac == 0) {
        return packFloatx80(aSign, 0, 0);
    }
    UnpackedFloatx80 u = unpackFinite(aFrac, aExp, aSign, FracBits);
    return packFloatx80(aSign, u.exp - bias + 0x3FFF, u.sig);
}

} // namespace

floatx80 float32_to_floatx80(float32 a)
{
    return widenToFloatx80<float32, 8, 23>(a, float32NaNToFloatx80);
}

floatx80 float64_to_floatx80(float64 a)
{
    return widenToFloatx80<float64, 11, 52>(a, float64NaNToFloatx80);
}

float64 float32_to_float64(float32 a)
{
    flag aSign = a >> 31;
    int32 aExp = (a >> 23) & 0xFF;
    bits64 aFrac = a & 0x007FFFFFu;
    if (aExp == 0xFF) {
        return aFrac ? float32NaNToFloat64(a) : ((bits64)aSign << 63) | 0x7FF0000000000000ull;
    }
    if (aExp == 0 && aFrac == 0) {
        return (bits64)aSign << 63;
    }
    UnpackedFloatx80 u = unpackFinite(aFrac, aExp, aSign, 23);
    return ((bits64)aSign << 63) | ((bits64)(u.exp - 0x7F + 0x3FF) << 52)
        | ((u.sig << 1) >> 12);
}

float32 float64_to_float32(float64 a, int8 roundingMode)
{
    flag aSign = a >> 63;
    int32 aExp = (a >> 52) & 0x7FF;
    bits64 aFrac = a & 0x000FFFFFFFFFFFFFull;
    if (aExp == 0x7FF) {
        return aFrac ? float64NaNToFloat32(a) : ((bits32)aSign << 31) | 0x7F800000u;
    }
    if (aExp == 0 && aFrac == 0) {
        return (bits32)aSign << 31;
    }
    UnpackedFloatx80 u = unpackFinite(aFrac, aExp, aSign, 52);
    return roundAndPackFloat32(aSign, u.exp - 0x3FF + 0x7F, u.sig, 0, roundingMode);
}

int64 float64_to_int64(float64 a, int8 roundingMode)
{
    // Widening is exact, so the 80-bit conversion rounds the same value.
    return floatx80_to_int64(float64_to_floatx80(a), roundingMode);
}

int32 float64_to_int32(float64 a, int8 roundingMode)
{
    flag aSign = a >> 63;
    int32 aExp = (a >> 52) & 0x7FF;
    if (float64IsNaN(a)) {
        float_raise(float_flag_invalid);
        return (int32)0x80000000u;
    }
    // Below 2^32 in magnitude the rounded value fits in 64 bits; above, it saturates anyway.
    // A value outside the range raises invalid alone, not the 64-bit conversion's inexact.
    if (aExp < 0x3FF + 32) {
        int64 z;
        int8 raised;
        {
            HiddenFloatFlags hidden;
            float_exception_flags = 0;
            z = floatx80_to_int64(float64_to_floatx80(a), roundingMode);
            raised = float_exception_flags;
        }
        if (z >= -0x80000000ll && z <= 0x7FFFFFFFll) {
            if (raised)
                float_raise(raised);
            return (int32)z;
        }
    }
    float_raise(float_flag_invalid);
    return aSign ? (int32)0x80000000u : 0x7FFFFFFF;
}
