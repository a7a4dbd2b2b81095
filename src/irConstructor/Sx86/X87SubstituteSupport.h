// What the x87 substitutes share: their operand slots, the deferral of signals around the ones
// that do not touch subject memory, and the classes of 80-bit values.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87SUBSTITUTESUPPORT_H
#define HELIART_IRCONSTRUCTOR_SX86_X87SUBSTITUTESUPPORT_H

#include "softfloat/softfloat.h"

#include <stdint.h>

class ThreadContext;
class BasicBlock;

namespace x87sub {

uint32_t slot(ThreadContext* t, BasicBlock* block, uint32_t reg);
void setSlot(ThreadContext* t, uint32_t reg, uint32_t value);

// Signals wait from here until finishDeferred, which lets a pending one in after the
// instruction.
void beginDeferred(ThreadContext* t);
void finishDeferred(ThreadContext* t);

bool isZero(floatx80 x);
bool isDenormal(floatx80 x); // exponent field 0, significand not 0
bool isInfinity(floatx80 x);
bool isNaN(floatx80 x);      // exponent field 0x7FFF, significand neither 0 nor the infinity's
bool isInfinityOrNaN(floatx80 x);
// A nonzero exponent without the integer bit (unnormals, pseudo-infinities, pseudo-NaNs): an
// invalid operand of every arithmetic instruction, before any NaN.
inline bool isSignallingNaN(floatx80 x)
{
    return (x.high & 0x7FFF) == 0x7FFF && (x.low >> 63) != 0 && ((x.low >> 62) & 1) == 0 && (x.low << 2) != 0;
}
inline bool isUnsupported(floatx80 x) { return (x.high & 0x7FFF) != 0 && (x.low >> 63) == 0; }
inline uint32_t exponentOf(floatx80 x) { return x.high & 0x7FFF; }
inline bool signOf(floatx80 x) { return (x.high & 0x8000) != 0; }

} // namespace x87sub

#endif
