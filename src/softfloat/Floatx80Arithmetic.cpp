// 80-bit addition, subtraction, multiplication, division and square root, each rounded once at
// the precision asked.
#include "softfloat/SoftFloatNaN.h"

namespace {

// Sum of two finite non-zero magnitudes with the result sign zSign.
floatx80 addMagnitudes(UnpackedFloatx80 a, UnpackedFloatx80 b, flag zSign, int8 roundingMode, int8 precision)
{
    if (a.exp < b.exp) {
        UnpackedFloatx80 t = a;
        a = b;
        b = t;
    }
    bits64 bSig0, bSig1;
    shift64ExtraRightJamming(b.sig, 0, a.exp - b.exp, &bSig0, &bSig1);
    bits64 zSig0 = a.sig + bSig0;
    bits64 zSig1 = bSig1;
    int32 zExp = a.exp;
    if (zSig0 < a.sig) {
        // Carry out of the integer bit: one place right, keeping every lost bit.
        zSig1 = (zSig1 >> 1) | (zSig1 & 1) | (zSig0 << 63);
        zSig0 = (zSig0 >> 1) | 0x8000000000000000ull;
        ++zExp;
    }
    return roundAndPackFloatx80(zSign, zExp, zSig0, zSig1, roundingMode, precision);
}

// |a| - |b| for finite non-zero operands, with aSign the sign that |a| carries in the result.
floatx80 subtractMagnitudes(UnpackedFloatx80 a, UnpackedFloatx80 b, flag aSign, int8 roundingMode,
                           int8 precision)
{
    flag zSign = aSign;
    if (a.exp < b.exp || (a.exp == b.exp && a.sig < b.sig)) {
        UnpackedFloatx80 t = a;
        a = b;
        b = t;
        zSign = !aSign;
    } else if (a.exp == b.exp && a.sig == b.sig) {
        // An exact zero is negative only when rounding down.
        return packFloatx80(roundingMode == float_round_down, 0, 0);
    }
    // A full second word of b's bits: normalising may shift the difference left past one place.
    bits64 bSig0, bSig1, zSig0, zSig1;
    shift128RightJamming(b.sig, 0, a.exp - b.exp, &bSig0, &bSig1);
    sub128(a.sig, 0, bSig0, bSig1, &zSig0, &zSig1);
    return normalizeRoundAndPackFloatx80(zSign, a.exp, zSig0, zSig1, roundingMode, precision);
}

floatx80 multiplyMagnitudes(UnpackedFloatx80 ua, UnpackedFloatx80 ub, flag zSign, int8 roundingMode,
                            int8 precision)
{
    bits64 zSig0, zSig1;
    mul64To128(ua.sig, ub.sig, &zSig0, &zSig1);
    int32 zExp = ua.exp + ub.exp - 0x3FFE;
    if (!(zSig0 & 0x8000000000000000ull)) {
        shortShift128Left(zSig0, zSig1, 1, &zSig0, &zSig1);
        --zExp;
    }
    return roundAndPackFloatx80(zSign, zExp, zSig0, zSig1, roundingMode, precision);
}

floatx80 divideMagnitudes(UnpackedFloatx80 ua, UnpackedFloatx80 ub, flag zSign, int8 roundingMode,
                          int8 precision);

// floor(sqrt(v)) for v in [2^126, 2^128): Newton's steps on the top 64 bits for 32 bits of the
// root, one step on the whole for 64, then the last unit set by the squares.
bits128 integerSquareRoot(bits128 v)
{
    const bits64 top = (bits64)(v >> 64);
    bits64 x = 0xFFFFFFFFull; // at or above sqrt(top), which is below 2^32
    for (;;) {
        const bits64 next = (x + top / x) >> 1;
        if (next >= x)
            break;
        x = next;
    }
    const bits128 estimate = (bits128)x << 32;
    bits128 root = (estimate + v / estimate) >> 1;
    if (root > ~0ull)
        root = ~0ull;
    while (root * root > v)
        --root;
    while ((root + 1) <= ~0ull && (root + 1) * (root + 1) <= v)
        ++root;
    return root;
}

// A normal operand (exponent field 1 to 0x7FFE, integer bit set), the common case, which goes
// straight to the arithmetic without the special operands' checks.
inline bool isOrdinary(floatx80 a)
{
    return uint32_t(a.high & 0x7FFF) - 1u < 0x7FFEu && (a.low >> 63) != 0;
}

// A denormal or pseudo-denormal: exponent field 0, significand not 0. Never an ordinary
// operand, so only the special operands' paths look for it.
inline bool isDenormalEncoding(floatx80 a) { return (a.high & 0x7FFF) == 0 && a.low != 0; }

void raiseDenormalOperand(floatx80 a, floatx80 b)
{
    if (isDenormalEncoding(a) || isDenormalEncoding(b))
        float_raise(float_flag_denormal);
}

inline UnpackedFloatx80 unpackOrdinary(floatx80 a)
{
    return UnpackedFloatx80{flag(a.high >> 15), int32(a.high & 0x7FFF), a.low};
}

// a + (b with its sign replaced by bSign): the shared body of addition and subtraction. Special
// operands are judged on the operands as given, so a NaN keeps its own sign.
// The operands that are not both ordinary, apart so that the ordinary path saves no registers
// for them.
[[gnu::noinline]] floatx80 addSpecialOperands(floatx80 a, floatx80 b, flag bSign, int8 roundingMode,
                                              int8 precision)
{
    Floatx80Class aClass = classifyFloatx80(a);
    Floatx80Class bClass = classifyFloatx80(b);
    floatx80 nanResult;
    if (nanOperandResult(a, aClass, b, bClass, &nanResult)) {
        return nanResult;
    }
    raiseDenormalOperand(a, b);
    flag aSign = extractFloatx80Sign(a);
    if (aClass == Floatx80Class::Infinity) {
        if (bClass == Floatx80Class::Infinity && aSign != bSign) {
            float_raise(float_flag_invalid);
            return floatx80DefaultNaN();
        }
        return a;
    }
    if (bClass == Floatx80Class::Infinity) {
        return packFloatx80(bSign, 0x7FFF, 0x8000000000000000ull);
    }
    if (bClass == Floatx80Class::Zero) {
        if (aClass == Floatx80Class::Zero) {
            flag zSign = aSign == bSign ? aSign : roundingMode == float_round_down;
            return packFloatx80(zSign, 0, 0);
        }
        UnpackedFloatx80 ua = unpackFiniteFloatx80(a);
        return normalizeRoundAndPackFloatx80(aSign, ua.exp, ua.sig, 0, roundingMode, precision);
    }
    UnpackedFloatx80 ub = unpackFiniteFloatx80(b);
    if (aClass == Floatx80Class::Zero) {
        return normalizeRoundAndPackFloatx80(bSign, ub.exp, ub.sig, 0, roundingMode, precision);
    }
    UnpackedFloatx80 ua = unpackFiniteFloatx80(a);
    if (aSign == bSign) {
        return addMagnitudes(ua, ub, aSign, roundingMode, precision);
    }
    return subtractMagnitudes(ua, ub, aSign, roundingMode, precision);
}

floatx80 addWithSign(floatx80 a, floatx80 b, flag bSign, int8 roundingMode, int8 precision)
{
    if (isOrdinary(a) && isOrdinary(b)) {
        const UnpackedFloatx80 ua = unpackOrdinary(a), ub = unpackOrdinary(b);
        return ua.sign == bSign ? addMagnitudes(ua, ub, bSign, roundingMode, precision)
                                : subtractMagnitudes(ua, ub, ua.sign, roundingMode, precision);
    }
    return addSpecialOperands(a, b, bSign, roundingMode, precision);
}

} // namespace

floatx80 floatx80_add_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision)
{
    return addWithSign(a, b, extractFloatx80Sign(b), roundingMode, precision);
}

floatx80 floatx80_sub_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision)
{
    return addWithSign(a, b, !extractFloatx80Sign(b), roundingMode, precision);
}

namespace {

[[gnu::noinline]] floatx80 multiplySpecialOperands(floatx80 a, floatx80 b, int8 roundingMode, int8 precision)
{
    Floatx80Class aClass = classifyFloatx80(a);
    Floatx80Class bClass = classifyFloatx80(b);
    floatx80 nanResult;
    if (nanOperandResult(a, aClass, b, bClass, &nanResult)) {
        return nanResult;
    }
    raiseDenormalOperand(a, b);
    flag zSign = extractFloatx80Sign(a) ^ extractFloatx80Sign(b);
    if (aClass == Floatx80Class::Infinity || bClass == Floatx80Class::Infinity) {
        if (aClass == Floatx80Class::Zero || bClass == Floatx80Class::Zero) {
            float_raise(float_flag_invalid);
            return floatx80DefaultNaN();
        }
        return packFloatx80(zSign, 0x7FFF, 0x8000000000000000ull);
    }
    if (aClass == Floatx80Class::Zero || bClass == Floatx80Class::Zero) {
        return packFloatx80(zSign, 0, 0);
    }
    return multiplyMagnitudes(unpackFiniteFloatx80(a), unpackFiniteFloatx80(b), zSign, roundingMode,
                              precision);
}

} // namespace

floatx80 floatx80_mul_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision)
{
    if (isOrdinary(a) && isOrdinary(b))
        return multiplyMagnitudes(unpackOrdinary(a), unpackOrdinary(b), flag((a.high ^ b.high) >> 15),
                                  roundingMode, precision);
    return multiplySpecialOperands(a, b, roundingMode, precision);
}

floatx80 floatx80_div_pc(floatx80 a, floatx80 b, int8 roundingMode, int8 precision)
{
    if (isOrdinary(a) && isOrdinary(b))
        return divideMagnitudes(unpackOrdinary(a), unpackOrdinary(b), flag((a.high ^ b.high) >> 15),
                                roundingMode, precision);
    Floatx80Class aClass = classifyFloatx80(a);
    Floatx80Class bClass = classifyFloatx80(b);
    floatx80 nanResult;
    if (nanOperandResult(a, aClass, b, bClass, &nanResult)) {
        return nanResult;
    }
    if (bClass != Floatx80Class::Zero)
        raiseDenormalOperand(a, b);
    flag zSign = extractFloatx80Sign(a) ^ extractFloatx80Sign(b);
    if (aClass == Floatx80Class::Infinity) {
        if (bClass == Floatx80Class::Infinity) {
            float_raise(float_flag_invalid);
            return floatx80DefaultNaN();
        }
        return packFloatx80(zSign, 0x7FFF, 0x8000000000000000ull);
    }
    if (bClass == Floatx80Class::Infinity) {
        return packFloatx80(zSign, 0, 0);
    }
    if (bClass == Floatx80Class::Zero) {
        if (aClass == Floatx80Class::Zero) {
            float_raise(float_flag_invalid);
            return floatx80DefaultNaN();
        }
        float_raise(float_flag_divbyzero);
        return packFloatx80(zSign, 0x7FFF, 0x8000000000000000ull);
    }
    if (aClass == Floatx80Class::Zero) {
        return packFloatx80(zSign, 0, 0);
    }
    return divideMagnitudes(unpackFiniteFloatx80(a), unpackFiniteFloatx80(b), zSign, roundingMode,
                            precision);
}

namespace {

floatx80 divideMagnitudes(UnpackedFloatx80 ua, UnpackedFloatx80 ub, flag zSign, int8 roundingMode,
                          int8 precision)
{
    // Dividend scaled so that the quotient has exactly 64 bits, then the next 64 bits of the
    // quotient from the remainder, with any further remainder jammed into the last bit.
    int32 zExp = ua.exp - ub.exp + 0x3FFE;
    bits128 dividend = (bits128)ua.sig << 64;
    if (ua.sig >= ub.sig) {
        dividend >>= 1;
        ++zExp;
    }
    bits128 quotient = dividend / ub.sig;
    bits128 remainder = dividend % ub.sig;
    bits128 below = (remainder << 64) / ub.sig;
    bits64 zSig1 = (bits64)below | (((remainder << 64) % ub.sig) != 0);
    return roundAndPackFloatx80(zSign, zExp, (bits64)quotient, zSig1, roundingMode, precision);
}

} // namespace

floatx80 floatx80_sqrt_pc(floatx80 a, int8 roundingMode, int8 precision)
{
    Floatx80Class aClass = classifyFloatx80(a);
    flag aSign = extractFloatx80Sign(a);
    switch (aClass) {
    case Floatx80Class::Invalid:
        float_raise(float_flag_invalid);
        return floatx80DefaultNaN();
    case Floatx80Class::NaN:
        return propagateFloatx80NaN(a);
    case Floatx80Class::Zero:
        return a;
    default:
        break;
    }
    if (aSign) {
        float_raise(float_flag_invalid);
        return floatx80DefaultNaN();
    }
    if (aClass == Floatx80Class::Infinity) {
        return a;
    }
    raiseDenormalOperand(a, a);
    UnpackedFloatx80 ua = unpackFiniteFloatx80(a);
    // sqrt(sig * 2^shift) with an even exponent left over; the radicand lies in [2^126, 2^128), so
    // its integer square root has exactly 64 bits.
    int32 shift = ((ua.exp & 1) != 0) ? 63 : 64;
    bits128 radicand = (bits128)ua.sig << shift;
    const bits128 root = integerSquareRoot(radicand);
    radicand -= root * root;
    // radicand now holds sig * 2^shift - root^2. The exact root is never half-way between two
    // integers, so the remainder decides the round bit and the sticky bit alone.
    bits64 zSig1 = 0;
    if (radicand > root) {
        zSig1 = 0x8000000000000001ull;
    } else if (radicand != 0) {
        zSig1 = 1;
    }
    int32 zExp = (ua.exp - shift + 16446) / 2;
    return roundAndPackFloatx80(0, zExp, (bits64)root, zSig1, roundingMode, precision);
}

void floatx80_raise_denormal_operand(floatx80 a, floatx80 b)
{
    raiseDenormalOperand(a, b);
}

floatx80 floatx80_add(floatx80 a, floatx80 b, int8 roundingMode)
{
    return floatx80_add_pc(a, b, roundingMode, floatx80_precision_extended);
}

floatx80 floatx80_sub(floatx80 a, floatx80 b, int8 roundingMode)
{
    return floatx80_sub_pc(a, b, roundingMode, floatx80_precision_extended);
}

floatx80 floatx80_mul(floatx80 a, floatx80 b, int8 roundingMode)
{
    return floatx80_mul_pc(a, b, roundingMode, floatx80_precision_extended);
}

floatx80 floatx80_div(floatx80 a, floatx80 b, int8 roundingMode)
{
    return floatx80_div_pc(a, b, roundingMode, floatx80_precision_extended);
}

floatx80 floatx80_sqrt(floatx80 a, int8 roundingMode)
{
    return floatx80_sqrt_pc(a, roundingMode, floatx80_precision_extended);
}
