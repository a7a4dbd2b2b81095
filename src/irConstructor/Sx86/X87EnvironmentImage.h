// The x87 environment image that FNSTENV and FNSAVE write (28 bytes in the 32-bit
// protected-mode layout, 14 in the 16-bit one an operand-size prefix selects), the save image
// FNSAVE writes and FRSTOR reads (108 or 94 bytes), whatever form the registers hold their
// values in, and the state FNSAVE leaves.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87ENVIRONMENTIMAGE_H
#define HELIART_IRCONSTRUCTOR_SX86_X87ENVIRONMENTIMAGE_H

#include "softfloat/softfloat.h"

#include <stdint.h>

class ThreadContext;
class BasicBlock;

namespace x87sub {

// The seven fields (control, status and tag words, instruction pointer and selector, operand
// pointer and selector) are 32 bits wide in the 32-bit layout and 16 in the 16-bit one; the
// registers of a save image follow them.
struct ImageLayout {
    unsigned fieldBytes;
    constexpr unsigned environmentBytes() const { return 7 * fieldBytes; }
    constexpr unsigned fieldOffset(unsigned k) const { return k * fieldBytes; }
};
constexpr ImageLayout imageLayout(bool operandSizePrefix) { return ImageLayout{operandSizePrefix ? 2u : 4u}; }

// The tag of a register: 3 empty, 1 zero (exponent and significand 0), 0 valid (a normal
// number), 2 special: everything else, i.e. infinities, NaNs, denormals, pseudo-denormals and
// the unsupported encodings (unnormals, pseudo-infinities, pseudo-NaNs), as an x87 tags them.
uint32_t tagOf(floatx80 x, bool inUse);

// registers[p] is physical register p as an 80-bit value (a double widened exactly); fptag
// holds the in-use mask, bit p for register p.
void writeEnvironmentImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                           ImageLayout layout, const floatx80 (&registers)[8]);

// The save image: the environment, then the eight registers from ST(0) up, 10 bytes each.
void writeSaveImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                    ImageLayout layout, const floatx80 (&registers)[8]);

// The layout a substitute of FNSTENV or FNSAVE was planted for (temp3: the operand-size prefix).
ImageLayout plantedLayout(ThreadContext* t, BasicBlock* block);

// Register ST(k) of a save image whose registers start at `base` (after the environment).
floatx80 readSavedRegister(ThreadContext* t, uint32_t base, unsigned k);

// All eight, read before FRSTOR changes any register: a fault on the image leaves them whole
// for the instruction's second run.
void readSavedRegisters(ThreadContext* t, uint32_t base, floatx80 (&registers)[8]);

// The state an FNSAVE ends in, as after FNINIT: control word 0x037F, rounding to nearest for
// the thread and the host (so that double arithmetic after it rounds as the x87 state says),
// C0 to C3 and the exception flags clear. TOP and the masks are the front end's.
void resetAfterSave(ThreadContext* t);

// FNSTENV leaves every exception masked once the image is written, as the x87 does.
void maskExceptionsAfterEnvironment(ThreadContext* t, BasicBlock* block);

} // namespace x87sub

#endif
