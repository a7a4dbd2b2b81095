// The routines that 80-bit arithmetic and conversions in generated code call: operands in the
// call-out words of the register file (A at 168, B at 172), the result at 176, rounded by the
// thread's rounding control; add, subtract, multiply, divide, square root and rounding to an
// integer leave C1 (whether the result rounded up) in the word at 168. Each returns the result word; only the integer and float
// conversions' return values are read.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDCALLOUTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDCALLOUTS_H

#include "softfloat/softfloat.h"

#include <stdint.h>

// The widening node of an arithmetic instruction's single or double memory operand carries
// this in immediates[0]; a denormal so widened has bit 0 of its sign and exponent word set (the
// 48 bits below the field are no part of the value), which the arithmetic routines read.
constexpr uint32_t kArithmeticOperandWidening = 1;
constexpr uint64_t kDenormalOperandMark = 1;

class ThreadContext;
class BasicBlock;

uint64_t calloutExtendedAdd(ThreadContext* t, BasicBlock* unused);
uint64_t calloutExtendedSub(ThreadContext* t, BasicBlock* unused);
uint64_t calloutExtendedMul(ThreadContext* t, BasicBlock* unused);
uint64_t calloutExtendedDiv(ThreadContext* t, BasicBlock* unused);
// The square root of A, and A rounded to an integer by the rounding control.
uint64_t calloutExtendedSqrt(ThreadContext* t, BasicBlock* unused);
uint64_t calloutExtendedRoundToInteger(ThreadContext* t, BasicBlock* unused);
uint64_t calloutExtendedToInt64(ThreadContext* t, BasicBlock* unused);
uint64_t calloutExtendedToInt32(ThreadContext* t, BasicBlock* unused);
// The integer comes as the call's second argument, not through the call-out words.
uint64_t calloutInt64ToExtended(ThreadContext* t, int64_t value);
uint64_t calloutExtendedToFloat(ThreadContext* t, BasicBlock* unused);
uint64_t calloutExtendedToDouble(ThreadContext* t, BasicBlock* unused);
// C1 of storing A as a single, a double or a 32-bit integer: 1 when the stored value rounded up.
// The store's own call raises the flags; these raise none.
constexpr uint32_t kStoreSizeSingle = 23, kStoreSizeDouble = 52;
uint64_t calloutSingleRoundedUp(ThreadContext* t, BasicBlock* unused);
uint64_t calloutDoubleRoundedUp(ThreadContext* t, BasicBlock* unused);
uint64_t calloutInt32RoundedUp(ThreadContext* t, BasicBlock* unused);

// A 64-bit conversion of the x87: infinities, NaNs and values outside the signed range give the
// integer indefinite 0x8000000000000000 and raise invalid; others round by `roundingMode`.
int64_t extendedToInt64Saturated(floatx80 value, int8 roundingMode);

#endif
