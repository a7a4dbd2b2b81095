// FLDL2T, FLDL2E, FLDPI, FLDLN2 and FLDLG2 in generated code: their value depends on the
// rounding control, which is known only when they run. temp1 holds TOP after the push, temp2
// the constant's row.
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "softfloat/ExtendedConstants.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace x87sub;

namespace {

unsigned top(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP1) & 7; }

floatx80 constantNow(ThreadContext* t, BasicBlock* block)
{
    return x87ConstantUnderRounding(slot(t, block, REG_TEMP2), threadRoundingMode(t));
}

} // namespace

// The 80-bit constant rounded to double by the same rounding control, as an x87 storing it
// would; the load itself raises no flag.
void subst_fldConstantD(ThreadContext* t, BasicBlock* block)
{
    float64 value;
    {
        HiddenFloatFlags hidden;
        value = floatx80_to_float64(constantNow(t, block), threadRoundingMode(t));
    }
    storeRegisterSlotPair(t->registerBlock, x87RegisterId(top(t, block)), value);
    setSlot(t, REG_FPC1, 0);
}

void subst_fldConstant80(ThreadContext* t, BasicBlock* block)
{
    writeExtendedRegister(t, top(t, block), constantNow(t, block));
    setSlot(t, REG_FPC1, 0);
}
