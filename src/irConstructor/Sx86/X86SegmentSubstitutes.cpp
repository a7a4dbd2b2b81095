// The selector substitutes answer from the descriptors x86 Linux gives the process.
#include "irConstructor/Sx86/X86SegmentSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

void setZeroFlag(ThreadContext* thread, bool value) { X86DataManagement::setRegister(thread, REG_ZF, value ? 1 : 0); }

// LAR and LSL: the value into the destination (only its low half for a 16-bit operand) and ZF;
// the destination is left alone when ZF is clear.
void loadIntoDestination(ThreadContext* thread, BasicBlock* block, bool (*lookup)(ThreadContext*, uint32_t, uint32_t*))
{
    uint32_t value = 0;
    if (!lookup(thread, X86DataManagement::getRegister(thread, block, REG_TEMP2, 0), &value)) {
        setZeroFlag(thread, false);
        return;
    }
    const RegisterID destination = RegisterID(X86DataManagement::getRegister(thread, block, REG_TEMP1, 0));
    X86DataManagement::setRegister(thread, destination, value);
    setZeroFlag(thread, true);
}

} // namespace

void subst_LAR(ThreadContext* thread, BasicBlock* block) { loadIntoDestination(thread, block, accessRightsOfSelector); }

void subst_LSL(ThreadContext* thread, BasicBlock* block) { loadIntoDestination(thread, block, segmentLimitOfSelector); }

void subst_VERR(ThreadContext* thread, BasicBlock* block)
{
    setZeroFlag(thread, selectorVerifiesForRead(thread, X86DataManagement::getRegister(thread, block, REG_TEMP1, 0)));
}

void subst_VERW(ThreadContext* thread, BasicBlock* block)
{
    setZeroFlag(thread, selectorVerifiesForWrite(thread, X86DataManagement::getRegister(thread, block, REG_TEMP1, 0)));
}
