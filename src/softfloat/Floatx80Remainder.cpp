// The IEEE remainder of 80-bit values: exact, with the quotient rounded to nearest even.
#include "softfloat/SoftFloatNaN.h"

floatx80 floatx80_rem(floatx80 a, floatx80 b, int8 roundingMode)
{
    Floatx80Class aClass = classifyFloatx80(a);
    Floatx80Class bClass = classifyFloatx80(b);
    if (aClass == Floatx80Class::Invalid || bClass == Floatx80Class::Invalid) {
        float_raise(float_flag_invalid);
        return floatx80DefaultNaN();
    }
    if (aClass == Floatx80Class::NaN || bClass == Floatx80Class::NaN) {
        return propagateFloatx80NaN(a, b);
    }
    if (aClass == Floatx80Class::Infinity || bClass == Floatx80Class::Zero) {
        float_raise(float_flag_invalid);
        return floatx80DefaultNaN();
    }
    if (aClass == Floatx80Class::Zero) {
        return a;
    }
    if (bClass == Floatx80Class::Infinity) {
        // a unchanged, but a pseudo-denormal takes its proper exponent of 1.
        if (extractFloatx80Exp(a) == 0 && (extractFloatx80Frac(a) >> 63)) {
            return packFloatx80(extractFloatx80Sign(a), 1, extractFloatx80Frac(a));
        }
        return a;
    }
    UnpackedFloatx80 ua = unpackFiniteFloatx80(a);
    UnpackedFloatx80 ub = unpackFiniteFloatx80(b);
    int32 expDiff = ua.exp - ub.exp;
    if (expDiff < -1) {
        // |a| < |b| / 2: a itself.
        return normalizeRoundAndPackFloatx80(ua.sign, ua.exp, ua.sig, 0, roundingMode);
    }
    flag zSign = ua.sign;
    bits128 remainder;
    int32 zExp;
    if (expDiff == -1) {
        // a lies between |b| / 4 and |b|: past |b| / 2 (the quotient rounds to 1) only when its
        // significand is the larger; a tie rounds to the even quotient 0.
        if (ua.sig <= ub.sig) {
            return normalizeRoundAndPackFloatx80(ua.sign, ua.exp, ua.sig, 0, roundingMode);
        }
        remainder = ((bits128)ub.sig << 1) - ua.sig;
        zExp = ua.exp;
        zSign = !zSign;
    } else {
        // Long division of the significands, up to 64 quotient bits a step; only the remainder
        // and the parity of the quotient matter.
        bits128 quotient = ua.sig >= ub.sig;
        remainder = ua.sig - (quotient ? ub.sig : 0);
        while (expDiff > 0) {
            int32 step = expDiff < 64 ? expDiff : 64;
            bits128 dividend = remainder << step;
            quotient = dividend / ub.sig;
            remainder = dividend % ub.sig;
            expDiff -= step;
        }
        bits128 twice = remainder << 1;
        if (twice > ub.sig || (twice == ub.sig && (quotient & 1))) {
            remainder = ub.sig - remainder;
            zSign = !zSign;
        }
        zExp = ub.exp;
    }
    if (remainder == 0) {
        return packFloatx80(ua.sign, 0, 0);
    }
    return normalizeRoundAndPackFloatx80(zSign, zExp, (bits64)remainder, 0, roundingMode);
}
