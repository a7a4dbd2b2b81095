// The x87's rules for NaNs and operand classes, used by every routine of the software floating
// point: default NaNs, quieting, the choice between two NaN operands and NaN format conversion.
#pragma once

#include "softfloat/SoftFloatInternals.h"

// Operand classes of an 80-bit value. `Invalid` is an encoding the x87 refuses as an operand:
// an unnormal, a pseudo-NaN or a pseudo-infinity (integer bit clear, exponent field not zero).
enum class Floatx80Class { Zero, Finite, Infinity, NaN, Invalid };

Floatx80Class classifyFloatx80(floatx80 a);

// A finite non-zero operand as sign, exponent and significand with the integer bit set; the
// exponent of a denormal lies below 1 so that the value is kept.
struct UnpackedFloatx80 {
    flag sign;
    int32 exp;
    bits64 sig;
};
UnpackedFloatx80 unpackFiniteFloatx80(floatx80 a);

// Operand classes of a 128-bit value.
enum class Float128Class { Zero, Finite, Infinity, NaN };

Float128Class classifyFloat128(float128 a);

// A finite non-zero 128-bit operand: exponent (below 1 for subnormals) and significand with its
// hidden bit at bit 112.
struct UnpackedFloat128 {
    flag sign;
    int32 exp;
    bits128 sig;
};
UnpackedFloat128 unpackFiniteFloat128(float128 a);

// Default results of invalid operations: sign set, the quiet bit the only fraction bit.
floatx80 floatx80DefaultNaN();
float128 float128DefaultNaN();
const float64 float64DefaultNaN = 0xFFF8000000000000ull;
const float32 float32DefaultNaN = 0xFFC00000u;

// The NaN result of an operation with NaN operands: quieted; a signalling operand raises invalid.
// Of two NaNs the quiet one wins over a signalling one, and otherwise the larger significand.
floatx80 propagateFloatx80NaN(floatx80 a, floatx80 b);
floatx80 propagateFloatx80NaN(floatx80 a);
float128 propagateFloat128NaN(float128 a, float128 b);
float128 propagateFloat128NaN(float128 a);

// The result of an operation on two operands when either is an invalid encoding (the default
// NaN, raising invalid) or a NaN (the propagated NaN); false when both are numbers.
bool nanOperandResult(floatx80 a, Floatx80Class aClass, floatx80 b, Floatx80Class bClass,
                      floatx80* result);

flag float32IsNaN(float32 a);
flag float64IsNaN(float64 a);

// The x87's result for double operands of which at least one is a NaN, quieted: of two NaNs
// the larger significand below the quiet bit, of equal ones the positive. A register holds its
// NaN quiet (a double register may not), but a signalling NaN the instruction read from memory
// (operand `memoryOperand`, 0 or 1; -1 for none) gives way to the other.
float64 pickX87DoubleNaN(float64 a, float64 b, int memoryOperand);

// NaN conversions keep the sign and the top fraction bits and quiet the result; a signalling
// source raises invalid.
floatx80 float32NaNToFloatx80(float32 a);
floatx80 float64NaNToFloatx80(float64 a);
float64 float32NaNToFloat64(float32 a);
float32 float64NaNToFloat32(float64 a);
float32 floatx80NaNToFloat32(floatx80 a);
float64 floatx80NaNToFloat64(floatx80 a);
float128 floatx80NaNToFloat128(floatx80 a);
floatx80 float128NaNToFloatx80(float128 a);
