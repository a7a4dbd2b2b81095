// The one-way move of a thread's x87 registers from doubles to 80-bit values.
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Every register is widened, exactly, whatever the valid mask says.
void convertX87StackToExtended(ThreadContext* t, BasicBlock*)
{
    x87sub::beginDeferred(t);
    for (unsigned p = 0; p < 8; ++p)
        writeExtendedRegister(t, p, float64_to_floatx80(loadRegisterSlotPair(t->registerBlock, x87RegisterId(p))));
    x87sub::finishDeferred(t);
}
