// The environment and save images of threads whose registers hold doubles: the doubles widen
// exactly into the image, and FRSTOR's 80-bit values round to the nearest double.
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"

#include "irConstructor/Sx86/X87EnvironmentImage.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace x87sub;

namespace {

void readRegisters(ThreadContext* t, floatx80 (&registers)[8])
{
    for (unsigned p = 0; p < 8; ++p)
        registers[p] = float64_to_floatx80(loadRegisterSlotPair(t->registerBlock, x87RegisterId(p)));
}

} // namespace

void subst_fnstenvD(ThreadContext* t, BasicBlock* block)
{
    floatx80 registers[8];
    readRegisters(t, registers);
    writeEnvironmentImage(t, block, slot(t, block, REG_TEMP1) & 7, slot(t, block, REG_TEMP2),
                          plantedLayout(t, block), registers);
    maskExceptionsAfterEnvironment(t, block);
}

void subst_fnsaveD(ThreadContext* t, BasicBlock* block)
{
    const unsigned top = slot(t, block, REG_TEMP1) & 7;
    const uint32_t at = slot(t, block, REG_TEMP2);
    floatx80 registers[8];
    readRegisters(t, registers);
    writeSaveImage(t, block, top, at, plantedLayout(t, block), registers);
    resetAfterSave(t);
}

// The environment is already loaded (TOP among it); each 80-bit value rounds to nearest,
// whatever the restored control word says, as FLD m80 into a double register does.
void subst_frstorD(ThreadContext* t, BasicBlock* block)
{
    floatx80 image[8];
    readSavedRegisters(t, slot(t, block, REG_TEMP1), image);
    loadExceptionFlagsFromTemp3(t, block);
    const unsigned top = slot(t, block, REG_FP_STACK_TOP) & 7;
    for (unsigned k = 0; k < 8; ++k)
        storeRegisterSlotPair(t->registerBlock, x87RegisterId((k + top) & 7),
                              floatx80_to_float64(image[k], 0));
    leaveAfterRestoreIfUnmasked(t, block);
}
