// FPATAN's special operands and the double-precision trigonometric functions.
#include "softfloat/X87Functions.h"

#include "softfloat/ExtendedConstants.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/QuadKernelConstants.h"
#include "softfloat/QuadKernelSupport.h"

#include <math.h>

namespace {

// Settles the arctangent's zeros and infinities by cases before calling the extended kernel, and
// computes double functions by way of the 80-bit ones. A special pair gives either a zero with y's
// sign, returned without rounding, or a multiple of pi/4 rounded in the caller's mode. The double
// wrappers widen their operands, call the 80-bit routine and narrow its result, using one rounding
// mode throughout.
bool isInfinity(floatx80 a) { return (a.high & 0x7FFF) == 0x7FFF && a.low == 0x8000000000000000ull; }
bool isZero(floatx80 a) { return (a.high & 0x7FFF) == 0 && a.low == 0; }
bool negative(floatx80 a) { return (a.high & 0x8000) != 0; }

floatx80 withSignOf(floatx80 a, floatx80 signSource)
{
    return floatx80{a.low, bits16((a.high & 0x7FFF) | (signSource.high & 0x8000))};
}

// quarters * pi/4 (1 to 4) with the sign of signSource, rounded in rm as FPATAN rounds it, so
// inexact.
floatx80 angle(unsigned quarters, floatx80 signSource, int8 rm)
{
    using namespace quadkernel;
    Rounding rounding;
    const float128 quarter = scaled(kPi, -2);
    const float128 z = quarters == 1 ? quarter : quarters == 2 ? kHalfPi : quarters == 3 ? add(kHalfPi, quarter) : kPi;
    return rounding.finish(negative(signSource) ? negated(z) : z, 0, rm);
}

} // namespace

floatx80 x87Arctangent(floatx80 x, floatx80 y, int8 rm)
{
    const floatx80 zero = extendedIntegerConstants[0];
    if (isInfinity(x)) {
        if (!negative(x) && !isInfinity(y))
            return withSignOf(zero, y);
        return angle(negative(x) ? (isInfinity(y) ? 3 : 4) : 1, y, rm);
    }
    if (isInfinity(y))
        return angle(2, y, rm);
    // Must precede the test of x for zero: with both operands zero the sign of x decides, so x =
    // -0 and y = +0 give pi, not pi/2.
    if (isZero(y))
        return negative(x) ? angle(4, y, rm) : withSignOf(zero, y);
    if (isZero(x))
        return angle(2, y, rm);
    return extendedAtan(x, y, rm);
}

float64 doubleSin(float64 x, int8 rm) { return floatx80_to_float64(extendedSin(float64_to_floatx80(x), rm), rm); }
float64 doubleCos(float64 x, int8 rm) { return floatx80_to_float64(extendedCos(float64_to_floatx80(x), rm), rm); }
float64 doubleTan(float64 x, int8 rm) { return floatx80_to_float64(extendedTan(float64_to_floatx80(x), rm), rm); }

float64 doubleExp2MinusOne(float64 x, int8 rm)
{
    return floatx80_to_float64(extendedExp2MinusOne(float64_to_floatx80(x), rm), rm);
}

float64 doubleArctangent(float64 x, float64 y, int8 rm)
{
    return floatx80_to_float64(x87Arctangent(float64_to_floatx80(x), float64_to_floatx80(y), rm), rm);
}

// Compares magnitudes after undoing the scaling. For x = 3 and n = -1075, a result of 2^-1073
// scales back to 4, above 3, so true; 2^-1074 scales back to 2, so false.
bool doubleScaleRoundedUp(double x, int n, double result)
{
    if (isinf(result))
        return true;
    // A finite non-zero result bounds n to a few thousand, so scaling it back is exact.
    return result != 0 && fabs(scalbn(result, -n)) > fabs(x);
}
