// atan2 at 80 bits: a series for small ratios, CORDIC vectoring with a table of atan(2^-i)
// otherwise, then the quadrant of x.
#include "softfloat/ExtendedKernelArithmetic.h"
#include "softfloat/ExtendedKernelSteps.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/SoftFloatInternals.h"

namespace kernelsteps {

namespace {

// v * 2^-i by the exponent field; zero stays zero, and a result below the normal range goes
// through a multiplication so that it denormalises properly.
floatx80 scaledDown(floatx80 v, int32 i, const Arithmetic& a)
{
    if (exponentField(v) == 0 && v.low == 0)
        return v;
    if (exponentField(v) > i)
        return withExponentField(v, exponentField(v) - i);
    return a.mul(v, packFloatx80(0, 16383 - i, 0x8000000000000000ull));
}

// The exponent of v with its significand normalised: denormals count their leading zeros.
struct Normalised {
    int32 exponent;
    bits64 significand;
};

Normalised normalised(floatx80 v)
{
    Normalised n{exponentField(v), v.low};
    if (n.significand && !(n.significand >> 63)) {
        int32 shift = countLeadingZeros64(n.significand);
        n.significand <<= shift;
        n.exponent = (n.exponent == 0 ? 1 : n.exponent) - shift;
    }
    return n;
}

floatx80 cordic(floatx80 x, floatx80 y, const Arithmetic& a)
{
    // One common factor 2^n brings the smaller coordinate to exponent field 16383; denormal
    // coordinates are normalised first so that neither becomes an unnormal.
    Normalised nx = normalised(x), ny = normalised(y);
    floatx80 X, Y;
    if (ny.exponent > nx.exponent) {
        X = packFloatx80(0, 16383, nx.significand);
        Y = packFloatx80(signBit(y), 16383 + ny.exponent - nx.exponent, ny.significand);
    } else {
        Y = packFloatx80(signBit(y), 16383, ny.significand);
        X = packFloatx80(0, 16383 + nx.exponent - ny.exponent, nx.significand);
    }
    floatx80 z = integer(0);
    const floatx80 zero = integer(0);
    for (int32 i = 0; i < int32(kCordicAngleRows); ++i) {
        floatx80 ys = scaledDown(Y, i, a), xs = scaledDown(X, i, a);
        if (floatx80_le(Y, zero)) {
            X = a.sub(X, ys);
            Y = a.add(Y, xs);
            z = a.sub(z, cordicAngleTable[i]);
        } else {
            X = a.add(X, ys);
            Y = a.sub(Y, xs);
            z = a.add(z, cordicAngleTable[i]);
        }
    }
    return z;
}

floatx80 series(floatx80 x, floatx80 y, const Arithmetic& a)
{
    floatx80 t = a.div(y, absolute(x));
    floatx80 t2 = a.mul(t, t);
    floatx80 t3 = a.mul(t, t2);
    floatx80 z = a.sub(t, a.div(t3, integer(3)));
    floatx80 t5 = a.mul(t3, t2);
    z = a.add(z, a.div(t5, integer(5)));
    floatx80 t7 = a.mul(t5, t2);
    z = a.sub(z, a.div(t7, integer(7)));
    floatx80 t9 = a.mul(t7, t2);
    return a.add(z, a.div(t9, integer(9)));
}

} // namespace

floatx80 atanCordic(floatx80 x, floatx80 y, floatx80 q, int8 rm)
{
    const Arithmetic a{rm};
    floatx80 z = floatx80_le(absolute(q), kAtanSeriesThreshold) ? series(x, y, a) : cordic(x, y, a);
    if (!signBit(x))
        return z;
    return signBit(y) ? negated(a.add(pi(), z)) : a.sub(pi(), z);
}

} // namespace kernelsteps

using namespace kernelsteps;

floatx80 extendedAtan(floatx80 x, floatx80 y, int8 rm)
{
    floatx80 q = floatx80_div(y, x, rm);
    if (exponentField(q) <= 0x4041)
        return atanCordic(x, y, q, rm);
    return signBit(y) ? negated(kHalfPi) : kHalfPi;
}
