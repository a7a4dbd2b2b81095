// The machine's own x87 and SSE units as the reference for the software floating point: every
// operation runs with all exceptions masked, 64-bit precision control and the given rounding
// mode, and reports its result with the exception flags it raised (denormal-operand flag excluded).
#pragma once

#include "softfloat/softfloat.h"

namespace x87oracle {

// Flags of the status word or MXCSR that the library also keeps: IE, ZE, OE, UE, PE.
const int comparedFlags = 0x3D;
// The x87's status word adds DE, which the library's 80-bit arithmetic, square root and rounding
// raise too (the instructions around loads, compares and remainders raise it themselves).
const int comparedX87Flags = 0x3F;

template <typename T>
struct Result {
    T value;
    int flags;
};

Result<floatx80> add(floatx80 a, floatx80 b, int roundingMode);
Result<floatx80> sub(floatx80 a, floatx80 b, int roundingMode);
Result<floatx80> mul(floatx80 a, floatx80 b, int roundingMode);
Result<floatx80> div(floatx80 a, floatx80 b, int roundingMode);
// FPREM1 repeated until C2 is clear: the complete IEEE remainder.
Result<floatx80> rem(floatx80 a, floatx80 b, int roundingMode);
Result<floatx80> sqrt(floatx80 a, int roundingMode);
// The same under the precision control pc (0 single, 2 double, 3 extended) instead of 64 bits.
Result<floatx80> addAtPrecision(floatx80 a, floatx80 b, int roundingMode, int pc);
Result<floatx80> subAtPrecision(floatx80 a, floatx80 b, int roundingMode, int pc);
Result<floatx80> mulAtPrecision(floatx80 a, floatx80 b, int roundingMode, int pc);
Result<floatx80> divAtPrecision(floatx80 a, floatx80 b, int roundingMode, int pc);
Result<floatx80> sqrtAtPrecision(floatx80 a, int roundingMode, int pc);
Result<floatx80> roundToInt(floatx80 a, int roundingMode);

// FUCOM (eq) and FCOM (le, lt) of a against b.
Result<bool> eq(floatx80 a, floatx80 b);
Result<bool> le(floatx80 a, floatx80 b);
Result<bool> lt(floatx80 a, floatx80 b);

// FISTP and FISTTP.
Result<int32> toInt32(floatx80 a, int roundingMode);
Result<int64> toInt64(floatx80 a, int roundingMode);
Result<int32> toInt32RoundToZero(floatx80 a);
Result<int64> toInt64RoundToZero(floatx80 a);

// FSTP m32/m64 and FILD/FLD of memory operands.
Result<float32> toFloat32(floatx80 a, int roundingMode);
Result<float64> toFloat64(floatx80 a, int roundingMode);
Result<floatx80> fromInt32(int32 a);
Result<floatx80> fromInt64(int64 a);
Result<floatx80> fromFloat32(float32 a);
Result<floatx80> fromFloat64(float64 a);

// SSE conversions under MXCSR rounding: CVTSD2SS, CVTSS2SD, CVTSD2SI (32 and 64 bits).
Result<float32> sseFloat64ToFloat32(float64 a, int roundingMode);
Result<float64> sseFloat32ToFloat64(float32 a);
Result<int32> sseFloat64ToInt32(float64 a, int roundingMode);
Result<int64> sseFloat64ToInt64(float64 a, int roundingMode);

} // namespace x87oracle
