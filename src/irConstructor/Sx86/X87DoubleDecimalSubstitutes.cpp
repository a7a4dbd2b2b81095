// FBLD, FBSTP and FCMOVcc of threads whose registers hold doubles.
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"

#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"
#include "irConstructor/Sx86/X87PackedDecimal.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace x87sub;

namespace {

unsigned top(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP1) & 7; }
uint32_t address(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP2); }

} // namespace

// Exact below 2^53; above, rounded to nearest whatever the rounding control: the x87 loads
// every 18-digit decimal exactly, and the interpreter rounds the same way. -0 stays -0.
void subst_fbldD(ThreadContext* t, BasicBlock* block)
{
    const floatx80 value = readPackedDecimal(t, address(t, block));
    storeRegisterSlotPair(t->registerBlock, x87RegisterId(top(t, block)), floatx80_to_float64(value, float_round_nearest_even));
}

// The double widens exactly; the rounding to an integer, the sign and the range are those of
// the 80-bit store, C1 (whether the integer rounded up) too.
void subst_fbstpD(ThreadContext* t, BasicBlock* block)
{
    const float64 x = loadRegisterSlotPair(t->registerBlock, x87RegisterId(top(t, block)));
    float_rounded_up = 0;
    writePackedDecimal(float64_to_floatx80(x), threadRoundingMode(t), address(t, block));
    setSlot(t, REG_FPC1, uint32_t(float_rounded_up));
}

// The copy moves the register's four words, whatever form they hold a value in.
void subst_fcmovD(ThreadContext* t, BasicBlock* block)
{
    subst_fcmov80(t, block);
}
