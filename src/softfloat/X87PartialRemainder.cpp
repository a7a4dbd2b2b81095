// FPREM and FPREM1. Up to 63 exponents apart the remainder is complete and exact; farther apart
// one step reduces the dividend by a multiple of the divisor scaled by 2^k, leaving 32 to 63
// quotient bits for later steps, as the x87 does.
#include "softfloat/SoftFloatNaN.h"
#include "softfloat/X87Remainder.h"

namespace {

enum class Kind { Zero, NaN, Infinity, Normal, Denormal };

Kind kindOf(floatx80 a)
{
    int32 exp = extractFloatx80Exp(a);
    if (exp == 0)
        return a.low == 0 ? Kind::Zero : Kind::Denormal;
    if (exp == 0x7FFF && a.low != 0)
        return a.low == 0x8000000000000000ull ? Kind::Infinity : Kind::NaN;
    return Kind::Normal;
}

// The exponent and significand with the integer bit set (a zero significand stays zero).
void normalised(floatx80 a, int32* exp, bits64* sig)
{
    *exp = extractFloatx80Exp(a);
    *sig = a.low;
    if (*exp == 0 && *sig)
        normalizeFloatx80Subnormal(*sig, exp, sig);
    else if (*sig && !(*sig >> 63)) {
        int8 shift = countLeadingZeros64(*sig);
        *sig <<= shift;
        *exp -= shift;
    }
}

// The exact quotient |a| / |b|, truncated or rounded to nearest even, for diff = expA - expB
// at most 63; only its low three bits are used.
bits64 exactQuotient(bits64 aSig, bits64 bSig, int32 diff, bool nearest)
{
    if (diff < 0) {
        if (!nearest || diff < -1)
            return 0;
        return aSig > bSig ? 1 : 0; // exactly a half rounds to the even 0
    }
    bits128 dividend = (bits128)aSig << diff;
    bits64 q = bits64(dividend / bSig);
    bits128 rest = dividend % bSig;
    if (nearest && (rest * 2 > bSig || (rest * 2 == bSig && (q & 1))))
        ++q;
    return q;
}

floatx80 withSignOf(floatx80 a, floatx80 signSource)
{
    return packFloatx80(extractFloatx80Sign(signSource), extractFloatx80Exp(a), a.low);
}

// One reducing step: A - D * Q with Q the truncated quotient of A by D = |st1| * 2^k, k the
// exponent difference of the normalised operands rounded down to a multiple of 32, less 32, as
// the x87 steps for normal and denormal divisors alike. D is built from the normalised divisor:
// for a denormal divisor 2^k alone can lie beyond the exponent range when the dividend is a
// normal value thousands of binades above it.
floatx80 partialStep(floatx80 st0, int32 e1, bits64 s1, int32 diff, int8 rm)
{
    // The step is exact: its rounded 128-bit quotient raises nothing of the x87's flags.
    HiddenFloatFlags hidden;
    float128 A = floatx80_to_float128(st0);
    int32 k = (diff & ~31) - 32;
    float128 D;
    if (e1 + k >= 1) {
        D = floatx80_to_float128(packFloatx80(0, e1 + k, s1));
    } else {
        // Below the 80-bit normal range: a 128-bit denormal, still exact (at most 64 bits wide).
        const float128 twoToMinus256 = packFloat128(0, 16383 - 256, 0, 0);
        D = float128_mul(floatx80_to_float128(packFloatx80(0, e1 + k + 256, s1)), twoToMinus256, rm);
    }
    float128 Q = float128_round_to_int(float128_div(A, D, rm), float_round_to_zero);
    float128 R = float128MulSub(A, D, Q, rm);
    // The rounded 128-bit quotient can reach the next integer when the exact one lies just below
    // it; the remainder then changes sign, and one divisor less is the truncated quotient.
    if (extractFloat128Sign(R) != extractFloat128Sign(A) && (R.high << 1 | R.low) != 0) {
        Q = float128_sub(Q, int32_to_float128(1), rm);
        R = float128MulSub(A, D, Q, rm);
    }
    // An exact multiple leaves a zero of the dividend's sign in every rounding mode, as on the
    // x87 (the subtraction alone would make it -0 when rounding down).
    if ((R.high << 1 | R.low) == 0)
        R.high = A.high & 0x8000000000000000ull;
    return float128_to_floatx80(R, rm);
}

} // namespace

X87RemainderOutcome x87PartialRemainder(floatx80 st0, floatx80 st1, bool isFprem1, int8 rm)
{
    X87RemainderOutcome out{st0, 0, 0, 0, 0, false};
    // An unsupported encoding (a nonzero exponent without the integer bit) is invalid, before
    // any NaN.
    if ((extractFloatx80Exp(st0) != 0 && !(st0.low >> 63)) || (extractFloatx80Exp(st1) != 0 && !(st1.low >> 63))) {
        float_raise(float_flag_invalid);
        out.value = floatx80DefaultNaN();
        return out;
    }
    Kind k0 = kindOf(st0), k1 = kindOf(st1);
    if (k0 == Kind::NaN || k1 == Kind::NaN) {
        // The NaN operand made quiet, as the x87 gives it.
        out.value = propagateFloatx80NaN(st0, st1);
        return out;
    }
    if (k1 == Kind::Zero || k0 == Kind::Infinity) {
        float_raise(float_flag_invalid);
        out.value = floatx80DefaultNaN();
        return out;
    }
    floatx80_raise_denormal_operand(st0, st1);
    if (k1 == Kind::Infinity) {
        // The dividend, all four codes clear; a pseudo-denormal comes back in its normal
        // encoding (exponent 1), as the x87 reads it.
        if (k0 == Kind::Denormal && (st0.low >> 63) != 0)
            out.value.high = uint16_t(st0.high | 1);
        out.quotientBitsSet = true;
        return out;
    }
    int32 e0 = 0, e1;
    bits64 s0 = 0, s1;
    if (k0 != Kind::Zero)
        normalised(st0, &e0, &s0);
    normalised(st1, &e1, &s1);
    int32 diff = e0 - e1;
    if (k0 == Kind::Zero || diff <= 63) {
        floatx80 divisor = packFloatx80(0, extractFloatx80Exp(st1), st1.low);
        floatx80 r = floatx80_rem(st0, divisor, rm);
        if (!isFprem1 && extractFloatx80Sign(r) != extractFloatx80Sign(st0)) {
            // Exact, and a denormal r is no operand of the x87's: the correction raises nothing.
            HiddenFloatFlags hidden;
            r = floatx80_add(r, withSignOf(divisor, st0), rm);
        }
        bits64 q = k0 == Kind::Zero ? 0 : exactQuotient(s0, s1, diff, isFprem1);
        out.value = r;
        out.c1 = int(q & 1);
        out.c3 = int((q >> 1) & 1);
        out.c0 = int((q >> 2) & 1);
        out.quotientBitsSet = true;
        return out;
    }
    // An incomplete reduction clears the quotient bits, as the x87 does.
    out.c2 = 1;
    out.quotientBitsSet = true;
    out.value = partialStep(st0, e1, s1, diff, rm);
    return out;
}
