// Reads and writes of 80-bit values in register-file slots, in either byte order.
#include "irConstructor/Sx86/X87ExtendedSlots.h"

#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

floatx80 readExtendedSlots(const ThreadContext* t, uint32_t slot)
{
    floatx80 value;
    value.low = loadRegisterSlotPair(t->registerBlock, slot);
    value.high = uint16_t(loadRegisterSlotPair(t->registerBlock, slot + 2) >> 48);
    return value;
}

void writeExtendedSlots(ThreadContext* t, uint32_t slot, floatx80 value)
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

floatx80 readExtendedRegister(const ThreadContext* t, unsigned p)
{
    return readExtendedSlots(t, x87RegisterId(p & 7));
}

void writeExtendedRegister(ThreadContext* t, unsigned p, floatx80 value)
{
    writeExtendedSlots(t, x87RegisterId(p & 7), value);
}

void writeExtendedST(unsigned top, unsigned i, floatx80 value, ThreadContext* t, BasicBlock*)
{
    writeExtendedRegister(t, (top + i) & 7, value);
}

int8 threadRoundingMode(const ThreadContext* t)
{
    return int8(loadRegisterSlot(t->registerBlock, REG_FPRM) & 3);
}

int8 threadPrecision(const ThreadContext* t)
{
    return int8((loadRegisterSlot(t->registerBlock, REG_FPCW) >> 8) & 3);
}
