// FPREM's step on the register file, shared by both precisions, and the status word FNSTSW
// gives.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87PARTIALREMAINDER_H
#define HELIART_IRCONSTRUCTOR_SX86_X87PARTIALREMAINDER_H

#include "softfloat/softfloat.h"

#include <stdint.h>

class ThreadContext;
class BasicBlock;

// The new ST(0) of FPREM (isFprem1 false) or FPREM1; writes C2, and C0, C1, C3 when the step
// completes the remainder (all four clear for an infinite divisor).
floatx80 subst_fprem(ThreadContext* t, BasicBlock* block, floatx80 st0, floatx80 st1, bool isFprem1);

// The 16-bit status word with the given TOP and the exception flags raised so far.
uint16_t composeX87StatusWord(ThreadContext* t, BasicBlock* block, unsigned top);

#endif
