// 128-bit constants and series coefficients of the 80-bit transcendental kernels, each the
// exact value rounded to nearest (checked against __float128 in the native tests).
#pragma once

#include "softfloat/softfloat.h"

namespace quadkernel {

extern const float128 kPi, kHalfPi, kLn2, kLog2E;
// atan(k/8) for k = 1 to 8.
constexpr unsigned kArctangentRows = 8;
extern const float128 kArctangentOfEighths[kArctangentRows];
// 1/n! for n = 1 to 33.
constexpr unsigned kReciprocalFactorials = 33;
extern const float128 kReciprocalFactorial[kReciprocalFactorials];
// 1/(2j + 1) for j = 0 to 29.
constexpr unsigned kReciprocalOdds = 30;
extern const float128 kReciprocalOdd[kReciprocalOdds];

} // namespace quadkernel
