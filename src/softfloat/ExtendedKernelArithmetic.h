// Short names for the one-operation steps of the 80-bit kernels: each rounds once in rm.
#pragma once

#include "softfloat/ExtendedConstants.h"
#include "softfloat/softfloat.h"

namespace kernelsteps {

struct Arithmetic {
    int8 rm;
    floatx80 add(floatx80 a, floatx80 b) const { return floatx80_add(a, b, rm); }
    floatx80 sub(floatx80 a, floatx80 b) const { return floatx80_sub(a, b, rm); }
    floatx80 mul(floatx80 a, floatx80 b) const { return floatx80_mul(a, b, rm); }
    floatx80 div(floatx80 a, floatx80 b) const { return floatx80_div(a, b, rm); }
};

inline floatx80 integer(int n) { return extendedIntegerConstants[n]; }
inline floatx80 one() { return x87ConstantTable[0]; }
inline floatx80 ln2() { return x87ConstantTable[5]; }
inline floatx80 pi() { return x87ConstantTable[4]; }

inline floatx80 absolute(floatx80 a) { return floatx80{a.low, bits16(a.high & 0x7FFF)}; }
inline floatx80 negated(floatx80 a) { return floatx80{a.low, bits16(a.high ^ 0x8000)}; }
inline bool signBit(floatx80 a) { return (a.high & 0x8000) != 0; }
inline int32 exponentField(floatx80 a) { return a.high & 0x7FFF; }
inline floatx80 withExponentField(floatx80 a, int32 field)
{
    return floatx80{a.low, bits16((a.high & 0x8000) | (field & 0x7FFF))};
}

// The integer part of v (toward zero), clamped into a table of `rows` rows: rounding at a
// region's upper bound must not reach past its last row.
inline int32 tableIndex(floatx80 v, int32 rows)
{
    int32 k = floatx80_to_int32_round_to_zero(v);
    return k < 0 ? 0 : k >= rows ? rows - 1 : k;
}

} // namespace kernelsteps
