// FPREM's condition codes in the register file, and the status word from the x87 slots.
#include "irConstructor/Sx86/X87PartialRemainder.h"

#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "softfloat/X87Remainder.h"
#include "subjectMachineStateManager/common/RegisterID.h"

using namespace x87sub;

// The arithmetic is done by x87PartialRemainder; this function supplies the rounding mode and
// spreads the outcome over the condition-code slots.
floatx80 subst_fprem(ThreadContext* t, BasicBlock* block, floatx80 st0, floatx80 st1, bool isFprem1)
{
    const int8 rm = int8(slot(t, block, REG_FPRM) & 3);
    const X87RemainderOutcome out = x87PartialRemainder(st0, st1, isFprem1, rm);
    setSlot(t, REG_FPC2, uint32_t(out.c2));
    setSlot(t, REG_FPC1, uint32_t(out.c1));
    // C2 and C1 are written on each call, but C0 and C3 keep their old values when the step yields
    // no quotient bits.
    if (out.quotientBitsSet) {
        setSlot(t, REG_FPC0, uint32_t(out.c0));
        setSlot(t, REG_FPC3, uint32_t(out.c3));
    }
    return out.value;
}

// A stack fault is an invalid operation too.
uint16_t composeX87StatusWord(ThreadContext* t, BasicBlock* block, unsigned top)
{
    // Masking to bit 0 keeps a wider slot value from spilling into neighbouring fields once
    // shifted.
    const auto bit = [&](uint32_t reg) { return slot(t, block, reg) & 1; };
    const uint32_t stackFault = bit(REG_FPSF);
    // TOP sits in bits 11-13: top 5 with only C3 set gives 0x2800 | 0x4000 = 0x6800.
    const uint32_t word = bit(REG_FPC0) << 8 | bit(REG_FPC1) << 9 | bit(REG_FPC2) << 10 | (top & 7) << 11 |
                          bit(REG_FPC3) << 14 | stackFault << 6;
    return uint16_t(word | x87flags::statusExceptionBits(bit(REG_FPIE) | stackFault, bit(REG_FPDE),
                                                         slot(t, block, REG_FPCW)));
}
