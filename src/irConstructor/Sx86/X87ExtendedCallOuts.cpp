// 80-bit arithmetic and conversions for generated code, each one SoftFloat operation; the
// arithmetic rounds at the thread's precision control.
#include "irConstructor/Sx86/X87ExtendedCallOuts.h"

#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

floatx80 operandA(const ThreadContext* t) { return readExtendedSlots(t, REG_FLOAT_INPUT_A_TOP); }
floatx80 operandB(const ThreadContext* t) { return readExtendedSlots(t, REG_FLOAT_INPUT_B_TOP); }

// The whole sign and exponent word: no stale bit below the field passes for a mark.
uint64_t giveExtended(ThreadContext* t, floatx80 value)
{
    storeRegisterSlotPair(t->registerBlock, REG_FLOAT_OUTPUT_TOP, value.low);
    storeRegisterSlotPair(t->registerBlock, REG_FLOAT_OUTPUT_TOP + 2, uint64_t(value.high) << 48);
    return value.low;
}

bool marked(const ThreadContext* t, uint32_t slot)
{
    return (loadRegisterSlotPair(t->registerBlock, slot + 2) & kDenormalOperandMark) != 0;
}

typedef floatx80 (*Arithmetic)(floatx80, floatx80, int8, int8);

// A denormal single or double memory operand (marked by its widening) raises the
// denormal-operand flag as a denormal register operand does: not beside a NaN or an unsupported
// encoding, nor for an invalid operation or a division by zero.
// C1 (whether the result rounded up) goes over the first operand's significand word.
uint64_t arithmetic(ThreadContext* t, Arithmetic operation)
{
    const floatx80 a = operandA(t), b = operandB(t);
    float_rounded_up = 0;
    if (!marked(t, REG_FLOAT_INPUT_A_TOP) && !marked(t, REG_FLOAT_INPUT_B_TOP)) {
        const floatx80 result = operation(a, b, threadRoundingMode(t), threadPrecision(t));
        storeRegisterSlotPair(t->registerBlock, REG_FLOAT_INPUT_A_TOP, uint64_t(float_rounded_up));
        return giveExtended(t, result);
    }
    const int8 before = float_exception_flags;
    float_exception_flags = 0;
    const floatx80 result = operation(a, b, threadRoundingMode(t), threadPrecision(t));
    const int8 raised = float_exception_flags;
    float_exception_flags = int8(before | raised);
    if (!(raised & (float_flag_invalid | float_flag_divbyzero)) && !floatx80_is_nan(a) && !floatx80_is_nan(b))
        float_raise(float_flag_denormal);
    storeRegisterSlotPair(t->registerBlock, REG_FLOAT_INPUT_A_TOP, uint64_t(float_rounded_up));
    return giveExtended(t, result);
}

uint64_t giveWord(ThreadContext* t, uint64_t value)
{
    storeRegisterSlotPair(t->registerBlock, REG_FLOAT_OUTPUT_TOP, value);
    return value;
}

constexpr uint64_t kIntegerIndefinite = 0x8000000000000000ull;

bool isInfinityOrNaN(floatx80 x)
{
    return (x.high & 0x7FFF) == 0x7FFF && (x.low == kIntegerIndefinite || (x.low << 1) != 0);
}

} // namespace

int64_t extendedToInt64Saturated(floatx80 x, int8 roundingMode)
{
    // -2^63 and 2^63 - 1 as exact 80-bit values: anything beyond them has no 64-bit image.
    const floatx80 lowest = {0x8000000000000000ull, 0xC03E};
    const floatx80 highest = {0xFFFFFFFFFFFFFFFEull, 0x403D};
    if (isInfinityOrNaN(x) || floatx80_lt(x, lowest) || floatx80_lt(highest, x)) {
        float_raise(float_flag_invalid);
        return int64_t(kIntegerIndefinite);
    }
    return floatx80_to_int64(x, roundingMode);
}

uint64_t calloutExtendedAdd(ThreadContext* t, BasicBlock*)
{
    return arithmetic(t, floatx80_add_pc);
}

uint64_t calloutExtendedSub(ThreadContext* t, BasicBlock*)
{
    return arithmetic(t, floatx80_sub_pc);
}

uint64_t calloutExtendedMul(ThreadContext* t, BasicBlock*)
{
    return arithmetic(t, floatx80_mul_pc);
}

uint64_t calloutExtendedDiv(ThreadContext* t, BasicBlock*)
{
    return arithmetic(t, floatx80_div_pc);
}

uint64_t calloutExtendedSqrt(ThreadContext* t, BasicBlock*)
{
    float_rounded_up = 0;
    const floatx80 result = floatx80_sqrt_pc(operandA(t), threadRoundingMode(t), threadPrecision(t));
    storeRegisterSlotPair(t->registerBlock, REG_FLOAT_INPUT_A_TOP, uint64_t(float_rounded_up));
    return giveExtended(t, result);
}

uint64_t calloutExtendedRoundToInteger(ThreadContext* t, BasicBlock*)
{
    float_rounded_up = 0;
    const floatx80 result = floatx80_round_to_int(operandA(t), threadRoundingMode(t));
    storeRegisterSlotPair(t->registerBlock, REG_FLOAT_INPUT_A_TOP, uint64_t(float_rounded_up));
    return giveExtended(t, result);
}

uint64_t calloutExtendedToInt64(ThreadContext* t, BasicBlock*)
{
    return giveWord(t, uint64_t(extendedToInt64Saturated(operandA(t), threadRoundingMode(t))));
}

// The conversion itself answers 0x80000000 for NaNs and values out of range.
uint64_t calloutExtendedToInt32(ThreadContext* t, BasicBlock*)
{
    return giveWord(t, uint64_t(int64_t(floatx80_to_int32(operandA(t), threadRoundingMode(t)))));
}

uint64_t calloutInt64ToExtended(ThreadContext* t, int64_t value)
{
    return giveExtended(t, int64_to_floatx80(value));
}

uint64_t calloutExtendedToFloat(ThreadContext* t, BasicBlock*)
{
    return giveWord(t, uint64_t(floatx80_to_float32(operandA(t), threadRoundingMode(t))));
}

uint64_t calloutExtendedToDouble(ThreadContext* t, BasicBlock*)
{
    return giveWord(t, uint64_t(floatx80_to_float64(operandA(t), threadRoundingMode(t))));
}

namespace {

template <typename Conversion> uint64_t roundedUp(ThreadContext* t, Conversion convert)
{
    HiddenFloatFlags hidden;
    float_rounded_up = 0;
    convert(operandA(t), threadRoundingMode(t));
    return giveWord(t, uint64_t(float_rounded_up));
}

} // namespace

uint64_t calloutSingleRoundedUp(ThreadContext* t, BasicBlock*) { return roundedUp(t, floatx80_to_float32); }
uint64_t calloutDoubleRoundedUp(ThreadContext* t, BasicBlock*) { return roundedUp(t, floatx80_to_float64); }
uint64_t calloutInt32RoundedUp(ThreadContext* t, BasicBlock*) { return roundedUp(t, floatx80_to_int32); }
