// The 28-byte x87 environment image (32-bit protected-mode layout) that FNSTENV and FNSAVE
// write, the 108-byte image FNSAVE writes and FRSTOR reads, whatever form the registers hold their values in, and the state FNSAVE leaves.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87ENVIRONMENTIMAGE_H
#define HELIART_IRCONSTRUCTOR_SX86_X87ENVIRONMENTIMAGE_H

#include "softfloat/softfloat.h"

#include <stdint.h>

class ThreadContext;
class BasicBlock;

namespace x87sub {

// registers[p] is physical register p as an 80-bit value (a double widened exactly); fptag
// holds the in-use mask, bit p for register p.
void writeEnvironmentImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                           const floatx80 (&registers)[8]);

// The 108-byte save image: the environment, then the eight registers from ST(0) up, 10 bytes each.
void writeSaveImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                    const floatx80 (&registers)[8]);

// Register ST(k) of a save image whose registers start at `base` (the image's address + 28).
floatx80 readSavedRegister(ThreadContext* t, uint32_t base, unsigned k);

// The state an FNSAVE ends in, as after FNINIT: control word 0x037F, rounding to nearest for
// the thread and the host (so that double arithmetic after it rounds as the x87 state says),
// C0 to C3 clear. TOP and the masks are the front end's.
void resetAfterSave(ThreadContext* t);

// FNSTENV leaves every exception masked once the image is written, as the x87 does.
void maskExceptionsAfterEnvironment(ThreadContext* t, BasicBlock* block);

} // namespace x87sub

#endif
