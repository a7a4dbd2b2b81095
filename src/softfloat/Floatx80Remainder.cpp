// The IEEE remainder of 80-bit values: exact, with the quotient rounded to nearest even.
#include "softfloat/SoftFloatNaN.h"

bits128 nearestEvenRemainder(bits128 aSig, bits128 bSig, int32 expDiff, int32 stepBits,
                             flag* negated)
{
    // Only the remainder and the parity of the quotient matter.
    bits128 quotient = aSig >= bSig;
    bits128 remainder = aSig - (quotient ? bSig : 0);
    while (expDiff > 0) {
        int32 step = expDiff < stepBits ? expDiff : stepBits;
        bits128 dividend = remainder << step;
        quotient = dividend / bSig;
        remainder = dividend % bSig;
        expDiff -= step;
    }
    bits128 twice = remainder << 1;
    *negated = twice > bSig || (twice == bSig && (quotient & 1));
    return *negated ? bSig - remainder : remainder;
}

floatx80 floatx80_rem(floatx80 a, floatx80 b, int8 roundingMode)
{
    Floatx80Class aClass = classifyFloatx80(a);
    Floatx80Class bClass = classifyFloatx80(b);
    floatx80 nanResult;
    if (nanOperandResult(a, aClass, b, bClass, &nanResult)) {
        return nanResult;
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
        // Long division of the significands, up to 64 quotient bits a step.
        flag negated;
        remainder = nearestEvenRemainder(ua.sig, ub.sig, expDiff, 64, &negated);
        if (negated) {
            zSign = !zSign;
        }
        zExp = ub.exp;
    }
    if (remainder == 0) {
        return packFloatx80(ua.sign, 0, 0);
    }
    return normalizeRoundAndPackFloatx80(zSign, zExp, (bits64)remainder, 0, roundingMode);
}
