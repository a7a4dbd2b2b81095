// 80-bit loads and stores of the extended, 64- and 16-bit integer and packed-decimal formats,
// and FCMOVcc. The memory ones run with signals delivered as they come: a fault restarts the
// instruction.
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExtendedCallOuts.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87PackedDecimal.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace x87sub;

namespace {

typedef X86DataManagement M;

constexpr uint64_t kInteger64Indefinite = 0x8000000000000000ull;

unsigned top(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP1) & 7; }
uint32_t address(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP2); }

} // namespace

// Any bit pattern, unnormals and pseudo-NaNs included, goes in as it is.
void subst_fldExtended80(ThreadContext* t, BasicBlock* block)
{
    floatx80 value;
    uint16_t signExponent = 0;
    M::readMemoryExtended(t, &value.low, &signExponent, address(t, block));
    value.high = signExponent;
    writeExtendedRegister(t, top(t, block), value);
}

// The stores set C1 once memory is written (a fault restarts the instruction): 0 for the exact
// 80-bit copy, else whether the stored value rounded up.
void subst_fstpExtended80(ThreadContext* t, BasicBlock* block)
{
    const floatx80 x = readExtendedRegister(t, top(t, block));
    M::writeMemoryExtended(x.low, x.high, address(t, block));
    setSlot(t, REG_FPC1, 0);
}

// Infinities, NaNs and values out of range store the indefinite and raise invalid.
void subst_fistp64_80(ThreadContext* t, BasicBlock* block)
{
    const floatx80 x = readExtendedRegister(t, top(t, block));
    if (isInfinityOrNaN(x))
        setSlot(t, REG_FPIE, 1);
    float_rounded_up = 0;
    const int64_t n = extendedToInt64Saturated(x, threadRoundingMode(t));
    const flag roundedUp = float_rounded_up;
    M::writeMemory64(uint64_t(n), address(t, block));
    setSlot(t, REG_FPC1, uint32_t(roundedUp));
}

// Out of range: the indefinite and invalid alone, as for the wider forms.
void subst_fist16_80(ThreadContext* t, BasicBlock* block)
{
    float_rounded_up = 0;
    const int32_t n = floatx80_to_int16(readExtendedRegister(t, top(t, block)), threadRoundingMode(t));
    const flag roundedUp = float_rounded_up;
    M::writeMemory16(uint16_t(n), address(t, block));
    setSlot(t, REG_FPC1, uint32_t(roundedUp));
}

void subst_fbld80(ThreadContext* t, BasicBlock* block)
{
    writeExtendedRegister(t, top(t, block), readPackedDecimal(t, address(t, block)));
}

void subst_fbstp80(ThreadContext* t, BasicBlock* block)
{
    float_rounded_up = 0;
    writePackedDecimal(readExtendedRegister(t, top(t, block)), threadRoundingMode(t), address(t, block));
    setSlot(t, REG_FPC1, uint32_t(float_rounded_up));
}

// Both 64-bit words of ST(i) are copied, whatever they hold.
void subst_fcmov80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    if (slot(t, block, REG_TEMP3) == 1) {
        const unsigned to = top(t, block);
        const unsigned from = (to + slot(t, block, REG_TEMP2)) & 7;
        for (unsigned w = 0; w < 4; ++w)
            t->registerBlock[x87RegisterId(to) + w] = t->registerBlock[x87RegisterId(from) + w];
    }
    finishDeferred(t);
}
