// Conversions of 128-bit values to and from 32-bit integers and 80-bit values.
#include "softfloat/SoftFloatNaN.h"

float128 int32_to_float128(int32 a)
{
    if (a == 0) {
        return packFloat128(0, 0, 0, 0);
    }
    flag zSign = a < 0;
    bits64 magnitude = zSign ? 0 - (bits64)(int64)a : (bits64)a;
    int8 shiftCount = countLeadingZeros64(magnitude) + 49 - 64;
    // Leading one to bit 48 of the high word: the hidden bit, which adds one to the exponent.
    bits64 zSig0 = shiftCount >= 0 ? magnitude << shiftCount : magnitude >> -shiftCount;
    return packFloat128(zSign, 0x3FFF + 48 - shiftCount - 1, zSig0, 0);
}

int32 float128_to_int32_round_to_zero(float128 a)
{
    Float128Class aClass = classifyFloat128(a);
    if (aClass == Float128Class::Zero) {
        return 0;
    }
    flag aSign = extractFloat128Sign(a);
    int32 aExp = extractFloat128Exp(a);
    if (aClass != Float128Class::Finite || aExp > 0x3FFF + 31) {
        float_raise(float_flag_invalid);
        return (int32)0x80000000u;
    }
    if (aExp < 0x3FFF) {
        float_raise(float_flag_inexact);
        return 0;
    }
    UnpackedFloat128 u = unpackFiniteFloat128(a);
    int32 fractionBits = 0x3FFF + 112 - aExp;
    bits64 magnitude = (bits64)(u.sig >> fractionBits);
    if (magnitude > 0x7FFFFFFFull + aSign) {
        float_raise(float_flag_invalid);
        return (int32)0x80000000u;
    }
    if ((u.sig & (((bits128)1 << fractionBits) - 1)) != 0) {
        float_raise(float_flag_inexact);
    }
    return aSign ? (int32)(0 - magnitude) : (int32)magnitude;
}

floatx80 float128_to_floatx80(float128 a, int8 roundingMode)
{
    flag aSign = extractFloat128Sign(a);
    switch (classifyFloat128(a)) {
    case Float128Class::NaN:
        return float128NaNToFloatx80(a);
    case Float128Class::Infinity:
        return packFloatx80(aSign, 0x7FFF, 0x8000000000000000ull);
    case Float128Class::Zero:
        return packFloatx80(aSign, 0, 0);
    default:
        break;
    }
    UnpackedFloat128 u = unpackFiniteFloat128(a);
    // Integer bit to bit 63 of the first word; the remaining 49 fraction bits round.
    return roundAndPackFloatx80(aSign, u.exp, (bits64)(u.sig >> 49), (bits64)(u.sig << 15), roundingMode);
}
