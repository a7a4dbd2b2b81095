// Replays golden vectors through the software floating point.
#include "GoldenOperations.h"

#include "softfloat/softfloat.h"

#include <cstddef>

namespace softfloatgolden {

namespace {

// Runs one recorded call again and reduces whatever it returns to two 64-bit words and a flag
// byte, so that callers can compare outcomes without knowing the format. This table and the
// Operation enumeration expand the same GoldenOperations.def, which makes an enumerator's number
// the index of its row. replay reads the operand words both as floatx80 and as float128, picks the
// routine by operation, and folds the result back through the overloads of of. The exception flags
// travel separately, in float_exception_flags, which has to be cleared before the call and read
// after it.
const OperationInfo infos[] = {
#define GOLDEN_OPERATION(id, routine, kind, operands, rounds)                                     \
    {#id, routine, OperandKind::kind, operands, rounds != 0},
#include "GoldenOperations.def"
#undef GOLDEN_OPERATION
};

// operationInfo indexes the table without a bounds check, so a row or an enumerator added on one
// side only has to stop the build here.
static_assert(sizeof infos / sizeof infos[0] == (std::size_t)Operation::Count, "one row per operation");

floatx80 x80(uint64_t high, uint64_t low)
{
    floatx80 a;
    // Sign and exponent fill the low 16 bits of the recorded word; the cast drops the bits above
    // them.
    a.high = (bits16)high;
    a.low = low;
    return a;
}

float128 f128(uint64_t high, uint64_t low)
{
    float128 a;
    a.high = high;
    a.low = low;
    return a;
}

// These overloads leave flags at 0; replay fills them in after its switch.
Outcome of(floatx80 a) { return {a.high, a.low, 0}; }
Outcome of(float128 a) { return {a.high, a.low, 0}; }
// The first word is 0 here, so a vector with a narrow or boolean result must record r0 as 0 to
// match.
Outcome of(uint64_t a) { return {0, a, 0}; }

} // namespace

const OperationInfo& operationInfo(Operation operation)
{
    // Count itself has no row, so the argument must be below it.
    return infos[(std::size_t)operation];
}

Outcome replay(const GoldenVector& v)
{
    const int8 rm = v.roundingMode;
    const floatx80 xa = x80(v.a0, v.a1), xb = x80(v.b0, v.b1);
    const float128 qa = f128(v.a0, v.a1), qb = f128(v.b0, v.b1);
    // The routines add to the flags and do not clear them, so a leftover bit from an earlier
    // vector would show up in this one.
    float_exception_flags = 0;
    Outcome o = {0, 0, 0};
    switch (v.operation) {
    case Operation::Floatx80Add: o = of(floatx80_add(xa, xb, rm)); break;
    case Operation::Floatx80Sub: o = of(floatx80_sub(xa, xb, rm)); break;
    case Operation::Floatx80Mul: o = of(floatx80_mul(xa, xb, rm)); break;
    case Operation::Floatx80Div: o = of(floatx80_div(xa, xb, rm)); break;
    case Operation::Floatx80Rem: o = of(floatx80_rem(xa, xb, rm)); break;
    case Operation::Floatx80Sqrt: o = of(floatx80_sqrt(xa, rm)); break;
    case Operation::Floatx80RoundToInt: o = of(floatx80_round_to_int(xa, rm)); break;
    case Operation::Floatx80Eq: o = of((uint64_t)floatx80_eq(xa, xb)); break;
    case Operation::Floatx80Le: o = of((uint64_t)floatx80_le(xa, xb)); break;
    case Operation::Floatx80Lt: o = of((uint64_t)floatx80_lt(xa, xb)); break;
    // Going through uint32_t keeps the upper half of the word clear: a result of -1 becomes
    // 0xFFFFFFFF, not sixteen F digits.
    case Operation::Floatx80ToInt32: o = of((uint64_t)(uint32_t)floatx80_to_int32(xa, rm)); break;
    case Operation::Floatx80ToInt32RoundToZero:
        o = of((uint64_t)(uint32_t)floatx80_to_int32_round_to_zero(xa));
        break;
    case Operation::Floatx80ToInt64: o = of((uint64_t)floatx80_to_int64(xa, rm)); break;
    case Operation::Floatx80ToInt64RoundToZero: o = of((uint64_t)floatx80_to_int64_round_to_zero(xa)); break;
    case Operation::Floatx80ToFloat32: o = of((uint64_t)floatx80_to_float32(xa, rm)); break;
    case Operation::Floatx80ToFloat64: o = of((uint64_t)floatx80_to_float64(xa, rm)); break;
    case Operation::Floatx80ToFloat128: o = of(floatx80_to_float128(xa)); break;
    // A single narrow operand sits in a1, the second word. It is cut to 32 bits before it becomes
    // signed, so 0xFFFFFFFF is read as -1.
    case Operation::Int32ToFloatx80: o = of(int32_to_floatx80((int32)(uint32_t)v.a1)); break;
    case Operation::Int64ToFloatx80: o = of(int64_to_floatx80((int64)v.a1)); break;
    case Operation::Float32ToFloatx80: o = of(float32_to_floatx80((float32)v.a1)); break;
    case Operation::Float64ToFloatx80: o = of(float64_to_floatx80(v.a1)); break;
    case Operation::Float64ToInt32: o = of((uint64_t)(uint32_t)float64_to_int32(v.a1, rm)); break;
    case Operation::Float64ToInt64: o = of((uint64_t)float64_to_int64(v.a1, rm)); break;
    case Operation::Float64ToFloat32: o = of((uint64_t)float64_to_float32(v.a1, rm)); break;
    case Operation::Float32ToFloat64: o = of((uint64_t)float32_to_float64((float32)v.a1)); break;
    case Operation::Int32ToFloat128: o = of(int32_to_float128((int32)(uint32_t)v.a1)); break;
    case Operation::Float128ToInt32RoundToZero:
        o = of((uint64_t)(uint32_t)float128_to_int32_round_to_zero(qa));
        break;
    case Operation::Float128ToFloatx80: o = of(float128_to_floatx80(qa, rm)); break;
    case Operation::Float128Add: o = of(float128_add(qa, qb, rm)); break;
    case Operation::Float128Sub: o = of(float128_sub(qa, qb, rm)); break;
    case Operation::Float128Mul: o = of(float128_mul(qa, qb, rm)); break;
    case Operation::Float128Div: o = of(float128_div(qa, qb, rm)); break;
    case Operation::Float128Rem: o = of(float128_rem(qa, qb, rm)); break;
    case Operation::Float128RoundToInt: o = of(float128_round_to_int(qa, rm)); break;
    case Operation::Count: break;
    }
    o.flags = (uint8_t)float_exception_flags;
    return o;
}

} // namespace softfloatgolden
