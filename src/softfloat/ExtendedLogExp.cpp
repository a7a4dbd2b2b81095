// log2 x, y log2 x, y log2(1 + x) and 2^x - 1 at 80 bits: 2 atanh(s) = ln((1 + s) / (1 - s))
// and the exponential's Taylor series in 128-bit arithmetic, rounded once. Tiny operands and
// factors are carried as a value and a power of two, so that no step meets a subnormal.
#include "softfloat/ExtendedConstants.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/QuadKernelConstants.h"
#include "softfloat/QuadKernelSupport.h"

using namespace quadkernel;

namespace {

// sqrt(2) in the significand's units (hidden bit at bit 112).
const bits128 kSquareRootOfTwo = ((bits128)0x16A09E667F3BCull << 64) | 0xC908B2FB1366EA95ull;
// Below 2^-120, log2(1 + x) is x log2(e) and 2^x - 1 is x ln 2 to far better than a unit.
constexpr int32 kLinearBelow = -120;

// ln((1 + s) / (1 - s)) for |s| <= 0.1716: 2 (s + s^3/3 + ... + s^47/47).
float128 twiceArctanh(float128 s)
{
    static const struct Coefficients {
        float128 c[24];
        Coefficients()
        {
            for (unsigned j = 0; j < 24; ++j)
                c[j] = kReciprocalOdd[j];
        }
    } series;
    const float128 half = mul(s, polynomial(series.c, 24, mul(s, s)));
    return add(half, half);
}

// log2 v for a finite positive v.
float128 log2Of(float128 v)
{
    UnpackedFloat128 u = unpackFiniteFloat128(v);
    int32 k = u.exp - 0x3FFF;
    // m = v / 2^k in [1, 2), or in [sqrt(1/2), 1) above sqrt(2), so that |s| <= 0.1716.
    int32 field = 0x3FFF;
    if (u.sig > kSquareRootOfTwo) {
        field = 0x3FFE;
        ++k;
    }
    const float128 m = packFloat128(0, field, (bits64)(u.sig >> 64) & 0x0000FFFFFFFFFFFFull, (bits64)u.sig);
    const float128 s = div(sub(m, one()), add(m, one()));
    return add(fromInteger(k), mul(twiceArctanh(s), kLog2E));
}

// A result value * 2^scale.
struct Scaled {
    float128 value;
    int32 scale;
};

// log2(1 + x) for |x| < 1 - sqrt(2)/2.
Scaled log2OnePlus(floatx80 x)
{
    if (x.low == 0)
        return Scaled{exactValue(x), 0};
    const int32 e = normalisedExponent(x);
    if (e < kLinearBelow)
        return Scaled{mul(exactValueScaled(x, -e), kLog2E), e};
    const float128 v = exactValue(x);
    const float128 s = div(v, add(fromInteger(2), v));
    return Scaled{mul(twiceArctanh(s), kLog2E), 0};
}

// y * r for a finite y: y's exponent joins the scale.
Scaled timesFactor(Scaled r, floatx80 y)
{
    if (y.low == 0)
        return Scaled{mul(r.value, exactValue(y)), 0};
    const int32 e = normalisedExponent(y);
    return Scaled{mul(r.value, exactValueScaled(y, -e)), r.scale + e};
}

bool isInfinity(floatx80 a) { return (a.high & 0x7FFF) == 0x7FFF; }

} // namespace

floatx80 extendedLog2(floatx80 x, int8 rm)
{
    Rounding rounding;
    if (x.low == 0)
        return x87ConstantTable[9];
    return rounding.finish(log2Of(exactValue(x)), 0, rm);
}

floatx80 extendedLog2OnePlus(floatx80 x, int8 rm)
{
    Rounding rounding;
    const Scaled r = log2OnePlus(x);
    return rounding.finish(r.value, r.scale, rm);
}

// The x87 flags every finite non-zero logarithm inexact, an exact one (3 log2 4) too.
floatx80 extendedYLog2X(floatx80 x, floatx80 y, int8 rm)
{
    // An infinite y takes log2 x's sign (0 * infinity at x = 1): no rounded logarithm, so
    // nothing inexact.
    if (isInfinity(y)) {
        const floatx80 one = {0x8000000000000000ull, 0x3FFF};
        const floatx80 sign = floatx80_eq(x, one) ? floatx80{0, 0} : floatx80_lt(x, one) ? floatx80{one.low, 0xBFFF} : one;
        return floatx80_mul(y, sign, rm);
    }
    Rounding rounding;
    const Scaled r = timesFactor(Scaled{log2Of(exactValue(x)), 0}, y);
    return rounding.finish(r.value, r.scale, rm, Residual::FlaggedInexact);
}

floatx80 extendedYLog2OnePlusX(floatx80 x, floatx80 y, int8 rm)
{
    const floatx80 minusOne = {0x8000000000000000ull, 0xBFFF};
    const bool outside = floatx80_le(x, minusOne);
    // log2(1 + x) has x's sign (an x at or below -1 counts as negative): an infinite or zero
    // y gets the product's sign, a zero x an infinite y's invalid 0 * infinity.
    if (isInfinity(y) || (outside && y.low == 0))
        return floatx80_mul(y, x, rm);
    // At or below -1 the x87 leaves x itself, inexact.
    if (outside) {
        float_raise(float_flag_inexact);
        return x;
    }
    Rounding rounding;
    const floatx80 narrowRange = {0x95F619980C4336F8ull, 0x3FFD}; // 1 - sqrt(2)/2
    const bool narrow = floatx80_lt(floatx80{x.low, bits16(x.high & 0x7FFF)}, narrowRange);
    // Beyond the narrow range 1 + x is exact in 128 bits or rounded far below a unit of the
    // result.
    const Scaled r = timesFactor(narrow ? log2OnePlus(x) : Scaled{log2Of(add(one(), exactValue(x))), 0}, y);
    return rounding.finish(r.value, r.scale, rm, Residual::FlaggedInexact);
}

floatx80 extendedExp2MinusOne(floatx80 x, int8 rm)
{
    // 2^(+-0) - 1 is the zero itself, as on the x87.
    if (x.low == 0)
        return x;
    Rounding rounding;
    const int32 e = normalisedExponent(x);
    // The x87 gives 2^1 - 1 as a value just below 1 (rounded down, 1 - 2^-64, toward zero or
    // down) and 2^-1 - 1 as -1/2 exactly, but inexact.
    if (e == 0 && x.low == 0x8000000000000000ull) {
        if (x.high & 0x8000)
            return rounding.finish(scaled(negated(one()), -1), 0, rm, Residual::FlaggedInexact);
        return rounding.finish(one(), 0, rm, Residual::TowardZero);
    }
    if (e < kLinearBelow)
        return rounding.finish(mul(exactValueScaled(x, -e), kLn2), e, rm);
    // e^t - 1 = t (1 + t/2! + t^2/3! + ... + t^28/29!) for |t| <= ln 2.
    const float128 t = mul(exactValue(x), kLn2);
    return rounding.finish(mul(t, polynomial(kReciprocalFactorial, 29, t)), 0, rm);
}

int16_t floatx80UnbiasedExponent(floatx80 x)
{
    return int16_t((x.high & 0x7FFF) - 16383);
}
