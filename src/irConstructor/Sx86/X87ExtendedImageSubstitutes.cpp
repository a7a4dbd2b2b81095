// The environment and save images of threads whose registers hold 80-bit values.
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X87DoubleSubstitutes.h"
#include "irConstructor/Sx86/X87EnvironmentImage.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"

using namespace x87sub;

namespace {

void readRegisters(ThreadContext* t, floatx80 (&registers)[8])
{
    // The index is the physical register number, not the distance from TOP, so the image writers
    // are handed TOP separately.
    for (unsigned p = 0; p < 8; ++p)
        registers[p] = readExtendedRegister(t, p);
}

} // namespace

void subst_fnstenv80(ThreadContext* t, BasicBlock* block)
{
    floatx80 registers[8];
    readRegisters(t, registers);
    writeEnvironmentImage(t, block, slot(t, block, REG_TEMP1) & 7, slot(t, block, REG_TEMP2),
                          plantedLayout(t, block), registers);
    maskExceptionsAfterEnvironment(t, block);
}

void subst_fnsave80(ThreadContext* t, BasicBlock* block)
{
    const unsigned top = slot(t, block, REG_TEMP1) & 7;
    const uint32_t at = slot(t, block, REG_TEMP2);
    floatx80 registers[8];
    readRegisters(t, registers);
    // The image must be complete before the reset below, which would otherwise act on state still
    // to be saved.
    writeSaveImage(t, block, top, at, plantedLayout(t, block), registers);
    resetAfterSave(t);
}

// The environment is already loaded (TOP among it); the registers follow it in the image.
void subst_frstor80(ThreadContext* t, BasicBlock* block)
{
    floatx80 image[8];
    // The whole image goes into a local array before any register is written, so a read that
    // faults part-way leaves the registers as they were.
    readSavedRegisters(t, slot(t, block, REG_TEMP1), image);
    loadExceptionFlagsFromTemp3(t, block);
    const unsigned top = slot(t, block, REG_FP_STACK_TOP) & 7;
    // The image is in stack order, ST(0) first, so each entry is turned into a physical number:
    // with TOP 6, image[0] goes to register 6, image[1] to 7 and image[2] to 0.
    for (unsigned k = 0; k < 8; ++k)
        writeExtendedRegister(t, (k + top) & 7, image[k]);
    leaveAfterRestoreIfUnmasked(t, block);
}
