// atan2 at 80 bits: the ratio of the smaller coordinate to the larger, atan of it as atan(k/8)
// plus the series of atan u for |u| <= 1/16, then the octant, in 128-bit arithmetic rounded
// once. Each coordinate is carried as a value in [1, 2) and a power of two.
#include "softfloat/ExtendedKernels.h"
#include "softfloat/QuadKernelConstants.h"
#include "softfloat/QuadKernelSupport.h"

using namespace quadkernel;

namespace {

// Past 2^130 between the coordinates, atan of the ratio is the ratio itself to far better than
// a unit, and pi/2 or pi minus it is pi/2 or pi.
constexpr int32 kNegligibleRatio = 130;

// atan t for 0 <= t <= 1.
float128 arctangentOfUnit(float128 t)
{
    static const struct Coefficients {
        float128 c[15];
        Coefficients()
        {
            for (unsigned j = 0; j < 15; ++j)
                c[j] = (j & 1) ? negated(kReciprocalOdd[j]) : kReciprocalOdd[j];
        }
    } series;
    const int32 k = float128_to_int32_round_to_zero(float128_round_to_int(scaled(t, 3), kNearest));
    const float128 c = k == 0 ? float128{0, 0} : scaled(fromInteger(k), -3);
    // atan t = atan c + atan u with u = (t - c) / (1 + t c), |u| <= 1/16.
    const float128 u = k == 0 ? t : div(sub(t, c), add(one(), mul(t, c)));
    const float128 z = mul(u, polynomial(series.c, 15, mul(u, u)));
    return k == 0 ? z : add(kArctangentOfEighths[k - 1], z);
}

} // namespace

floatx80 extendedAtan(floatx80 x, floatx80 y, int8 rm)
{
    Rounding rounding;
    const bool xNegative = (x.high & 0x8000) != 0, yNegative = (y.high & 0x8000) != 0;
    // On an axis: pi/2 for a zero x (also where y is zero), else 0 or pi for a zero y, with
    // y's sign.
    if (y.low == 0 || x.low == 0) {
        const float128 z = x.low == 0 ? kHalfPi : (xNegative ? kPi : float128{0, 0});
        return rounding.finish(yNegative ? negated(z) : z, 0, rm);
    }
    const int32 ex = normalisedExponent(x), ey = normalisedExponent(y);
    const float128 a = absolute(exactValueScaled(y, -ey)), b = absolute(exactValueScaled(x, -ex));
    const int32 d = ey - ex;
    float128 z;
    int32 scale = 0;
    // atan t lies below a tiny t that the steps leave as it is.
    Residual residual = Residual::None;
    if (d < -kNegligibleRatio) {
        if (xNegative) {
            z = kPi;
        } else {
            z = div(a, b);
            scale = d;
            residual = Residual::TowardZero;
        }
    } else if (d > kNegligibleRatio) {
        z = kHalfPi;
    } else {
        const float128 t = scaled(div(a, b), d);
        const bool steep = exponentOf(t) >= 0 && !(t.high == one().high && t.low == 0);
        z = steep ? sub(kHalfPi, arctangentOfUnit(scaled(div(b, a), -d))) : arctangentOfUnit(t);
        if (!steep && same(z, t))
            residual = Residual::TowardZero;
        if (xNegative) {
            z = sub(kPi, z);
            residual = Residual::None;
        }
    }
    return rounding.finish(yNegative ? negated(z) : z, scale, rm, residual);
}
