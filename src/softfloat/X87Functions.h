// x87 functions built on the 80-bit kernels: FPATAN's angle with the x87's answers for zeros and
// infinities, and the trigonometric functions of doubles rounded once from the kernels' 80-bit
// results. The double forms serve the double-precision x87, which must not depend on the host
// library: the ppc64 library's sin, cos, tan and atan2 use mffscrni, which a POWER5 lacks.
#pragma once

#include "softfloat/softfloat.h"

// atan2(y, x) for operands that are not NaNs: +-0 or +-pi for a zero y, +-pi/2 for a zero x,
// +-pi/4, +-3pi/4, +-0, +-pi or +-pi/2 where either is infinite.
floatx80 x87Arctangent(floatx80 x, floatx80 y, int8 rm);

// Finite x (the callers check the range); the results rounded to double in rm.
float64 doubleSin(float64 x, int8 rm);
float64 doubleCos(float64 x, int8 rm);
float64 doubleTan(float64 x, int8 rm);
// 2^x - 1 for |x| <= 1, where the difference of a rounded 2^x and 1 would lose a tiny x.
float64 doubleExp2MinusOne(float64 x, int8 rm);
// Operands that are not NaNs.
float64 doubleArctangent(float64 x, float64 y, int8 rm);

// FSCALE's C1 on doubles: whether result, finite x scaled by 2^n and rounded, is greater in
// magnitude than the exact product (an overflow to infinity included).
bool doubleScaleRoundedUp(double x, int n, double result);
