// The 80-bit transcendental kernels of the x87's F2XM1, FYL2X, FYL2XP1, FSIN, FCOS, FSINCOS,
// FPTAN and FPATAN. Pure functions of their operands and the x87 rounding control `rm`: each
// result is computed in 128-bit arithmetic (about 2^-105 relative error) and rounded once in
// `rm`, so it is within one unit in the last place of the exact value (correctly rounded but
// for the rarest operands), denormal operands and results included, on every host. The flags
// are those of that last rounding. Callers handle NaNs, infinities, zeros and out-of-range
// operands themselves.
#pragma once

#include "softfloat/softfloat.h"

// log2 x for x positive and finite; a denormal or unnormal x is normalised first.
floatx80 extendedLog2(floatx80 x, int8 rm);
// log2(1 + x) for |x| < 1 - sqrt(2)/2.
floatx80 extendedLog2OnePlus(floatx80 x, int8 rm);
// y * log2 x (FYL2X, x positive and finite) and y * log2(1 + x) (FYL2XP1, any finite x), one
// rounding for the product, for a y that is not a NaN (an infinite y gets the logarithm's
// sign). Exact results are flagged inexact, as the x87 flags them; FYL2XP1 leaves an x at or
// below -1 as it is.
floatx80 extendedYLog2X(floatx80 x, floatx80 y, int8 rm);
floatx80 extendedYLog2OnePlusX(floatx80 x, floatx80 y, int8 rm);
// 2^x - 1 for -1 <= x <= 1 (2^1 - 1 and 2^-1 - 1 as the x87 gives them).
floatx80 extendedExp2MinusOne(floatx80 x, int8 rm);
// sin, cos and tan of a finite x with |x| < 2^63.
floatx80 extendedSin(floatx80 x, int8 rm);
floatx80 extendedCos(floatx80 x, int8 rm);
void extendedSinCos(floatx80 x, floatx80* sine, floatx80* cosine, int8 rm);
floatx80 extendedTan(floatx80 x, int8 rm);
// atan2(y, x), the angle of the point (x, y), for finite x and y.
floatx80 extendedAtan(floatx80 x, floatx80 y, int8 rm);

// The exponent field of x minus 16383 as a signed 16-bit value (the sign bit is ignored).
int16_t floatx80UnbiasedExponent(floatx80 x);
