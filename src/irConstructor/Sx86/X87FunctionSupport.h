// What the x87 function substitutes of both precisions share: the register being ST(i), NaN
// results as the x87 gives them, and the push that FSINCOS and FPTAN make at run time.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87FUNCTIONSUPPORT_H
#define HELIART_IRCONSTRUCTOR_SX86_X87FUNCTIONSUPPORT_H

#include "softfloat/softfloat.h"

#include <stdint.h>

class ThreadContext;
class BasicBlock;

namespace x87fn {

constexpr uint64_t kDoubleIndefinite = 0xFFF8000000000000ull;

unsigned top(ThreadContext* t, BasicBlock* block);
uint64_t readDouble(ThreadContext* t, unsigned p);
void writeDouble(ThreadContext* t, unsigned p, uint64_t bits);

bool isNaN64(uint64_t x);
// The NaN operand made quiet; of two NaNs the larger significand, of equal ones the positive.
uint64_t quietNaN64(uint64_t a);
uint64_t propagateNaN64(uint64_t a, uint64_t b);

// FSINCOS and FPTAN: physical register u becomes the new TOP, in use, with no exact integer
// beside it; temp1 and the state word say so for the block that follows.
void recordPush(ThreadContext* t, unsigned u);

} // namespace x87fn

#endif
