// FNSTSW AX through a substitute, the route taken while the inline status word is switched
// off: the status word from the condition-code, flag and stack-fault slots and TOP.
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/RegisterID.h"

using namespace x87sub;

namespace standin {

// STAND-IN for the status-word composer of the remainder library: the exception bits count only
// while one of IE, PE, UE, ZE, OE is set; a stack fault always sets bit 0; PE is cleared once read.
uint16_t composeX87StatusWord(ThreadContext* t, BasicBlock* block, uint32_t top)
{
    const uint32_t ie = slot(t, block, REG_FPIE), pe = slot(t, block, REG_FPPE), ue = slot(t, block, REG_FPUE),
                   ze = slot(t, block, REG_FPZE), oe = slot(t, block, REG_FPOE), sf = slot(t, block, REG_FPSF);
    uint32_t word = slot(t, block, REG_FPC0) << 8 | slot(t, block, REG_FPC1) << 9 | slot(t, block, REG_FPC2) << 10 |
                    (top & 7) << 11 | slot(t, block, REG_FPC3) << 14;
    if (ie | pe | ue | ze | oe) {
        word |= ie | slot(t, block, REG_FPDE) << 1 | ze << 2 | oe << 3 | ue << 4 | pe << 5 | sf << 6;
        setSlot(t, REG_FPPE, 0);
    }
    if (sf)
        word |= 1;
    return uint16_t(word & 0x7F7F);
}

} // namespace standin

namespace {

void statusWordToAx(ThreadContext* t, BasicBlock* block)
{
    setSlot(t, REG_AX, standin::composeX87StatusWord(t, block, slot(t, block, REG_TEMP1) & 7));
}

} // namespace

void subst_fnstswAXD(ThreadContext* t, BasicBlock* block)
{
    statusWordToAx(t, block);
}

void subst_fnstswAX80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    statusWordToAx(t, block);
    finishDeferred(t);
}
