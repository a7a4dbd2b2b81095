// FNSTSW AX through a substitute, the route taken while the inline status word is switched
// off: the status word from the condition-code, flag and stack-fault slots and TOP.
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X87PartialRemainder.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/RegisterID.h"

using namespace x87sub;

namespace {

void statusWordToAx(ThreadContext* t, BasicBlock* block)
{
    setSlot(t, REG_AX, composeX87StatusWord(t, block, slot(t, block, REG_TEMP1) & 7));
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
