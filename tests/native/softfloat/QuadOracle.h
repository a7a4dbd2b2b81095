// GCC's __float128 (libgcc and libquadmath, rounding and flags through the floating-point
// environment) as the reference for the library's 128-bit routines.
#pragma once

#include "X87Oracle.h"

namespace quadoracle {

using x87oracle::Result;

Result<float128> add(float128 a, float128 b, int roundingMode);
Result<float128> sub(float128 a, float128 b, int roundingMode);
Result<float128> mul(float128 a, float128 b, int roundingMode);
Result<float128> div(float128 a, float128 b, int roundingMode);
// remainderq and rintq: values only, their flags are not specified.
float128 rem(float128 a, float128 b);
float128 roundToInt(float128 a, int roundingMode);
Result<int32> toInt32RoundToZero(float128 a);
Result<floatx80> toFloatx80(float128 a, int roundingMode);
Result<float128> fromFloatx80(floatx80 a);
Result<float128> fromInt32(int32 a);

} // namespace quadoracle
