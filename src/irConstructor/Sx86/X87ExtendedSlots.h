// 80-bit x87 values in the register file: the eight physical registers and the call-out words,
// in the byte order that generated code keeps them (one little-endian 64-bit word per half
// while it runs little-endian).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDSLOTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDSLOTS_H

#include "softfloat/softfloat.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <stdint.h>
#include <string.h>

class BasicBlock;

// Inline: every 80-bit call-out of generated code reads two values and writes one.

// The value whose significand word starts at `slot` and whose sign and exponent are the top
// 16 bits of the word two slots on.
inline floatx80 readExtendedSlots(const ThreadContext* t, uint32_t slot)
{
    floatx80 value;
    value.low = loadRegisterSlotPair(t->registerBlock, slot);
    value.high = uint16_t(loadRegisterSlotPair(t->registerBlock, slot + 2) >> 48);
    return value;
}

// Big-endian code: only the 16-bit field of the second word is written (the other 48 bits keep
// their contents); little-endian code: the whole word, zero below the field.
inline void writeExtendedSlots(ThreadContext* t, uint32_t slot, floatx80 value)
{
    storeRegisterSlotPair(t->registerBlock, slot, value.low);
    if (swapModeReversesBytes()) {
        storeRegisterSlotPair(t->registerBlock, slot + 2, uint64_t(value.high) << 48);
        return;
    }
    // The host is big-endian: the field's two bytes open the word.
    const uint16_t field = value.high;
    memcpy(&t->registerBlock[slot + 2], &field, sizeof field);
}

// Physical register p (0 to 7).
floatx80 readExtendedRegister(const ThreadContext* t, unsigned p);
void writeExtendedRegister(ThreadContext* t, unsigned p, floatx80 value);
// ST(i) with the given top: physical register (top + i) mod 8.
void writeExtendedST(unsigned top, unsigned i, floatx80 value, ThreadContext* t, BasicBlock* block);

// The rounding control of the thread (x87 encoding, 0 to 3).
inline int8 threadRoundingMode(const ThreadContext* t)
{
    return int8(loadRegisterSlot(t->registerBlock, REG_FPRM) & 3);
}

// The precision control of the thread (x87 encoding: 0 single, 2 double, 3 and 1 extended).
inline int8 threadPrecision(const ThreadContext* t)
{
    return int8((loadRegisterSlot(t->registerBlock, REG_FPCW) >> 8) & 3);
}

#endif
