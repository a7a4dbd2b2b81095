// FPATAN's special operands and the double-precision trigonometric functions.
#include "softfloat/X87Functions.h"

#include "softfloat/ExtendedConstants.h"
#include "softfloat/ExtendedKernels.h"

#include <math.h>

namespace {

const floatx80 kHalfPi = {0xC90FDAA22168C235ull, 0x3FFF};
const floatx80 kQuarterPi = {0xC90FDAA22168C235ull, 0x3FFE};
const floatx80 kThreeQuarterPi = {0x96CBE3F9990E91A8ull, 0x4000};

bool isInfinity(floatx80 a) { return (a.high & 0x7FFF) == 0x7FFF && a.low == 0x8000000000000000ull; }
bool isZero(floatx80 a) { return (a.high & 0x7FFF) == 0 && a.low == 0; }
bool negative(floatx80 a) { return (a.high & 0x8000) != 0; }

floatx80 withSignOf(floatx80 a, floatx80 signSource)
{
    return floatx80{a.low, bits16((a.high & 0x7FFF) | (signSource.high & 0x8000))};
}

} // namespace

namespace {

// A multiple of pi/4 as FPATAN answers it: rounded, so inexact.
floatx80 inexactAngle(floatx80 angle)
{
    float_raise(float_flag_inexact);
    return angle;
}

} // namespace

floatx80 x87Arctangent(floatx80 x, floatx80 y, int8 rm)
{
    const floatx80 pi = x87ConstantTable[4], zero = extendedIntegerConstants[0];
    if (isInfinity(x)) {
        if (!negative(x) && !isInfinity(y))
            return withSignOf(zero, y);
        return inexactAngle(withSignOf(negative(x) ? (isInfinity(y) ? kThreeQuarterPi : pi) : kQuarterPi, y));
    }
    if (isInfinity(y))
        return inexactAngle(withSignOf(kHalfPi, y));
    if (isZero(y))
        return negative(x) ? inexactAngle(withSignOf(pi, y)) : withSignOf(zero, y);
    if (isZero(x))
        return inexactAngle(withSignOf(kHalfPi, y));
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

bool doubleScaleRoundedUp(double x, int n, double result)
{
    if (isinf(result))
        return true;
    // A finite non-zero result bounds n to a few thousand, so scaling it back is exact.
    return result != 0 && fabs(scalbn(result, -n)) > fabs(x);
}
