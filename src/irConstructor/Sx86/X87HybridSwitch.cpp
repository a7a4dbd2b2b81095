// The one-way move of a thread's x87 registers from doubles to 80-bit values.
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Every register is widened whatever the valid mask says. A register whose exact 64-bit
// integer is kept beside it (FILD m64 of a value a double cannot hold) takes that integer.
void convertX87StackToExtended(ThreadContext* t, BasicBlock*)
{
    x87sub::beginDeferred(t);
    uint64_t word = 0;
    X86DataManagement::getFlagsWord(&word, t);
    const uint32_t exact = uint32_t(word >> 8) & 0xFF;
    for (unsigned p = 0; p < 8; ++p) {
        floatx80 value;
        if ((exact >> p) & 1)
            value = int64_to_floatx80(int64_t(loadRegisterSlotPair(t->registerBlock, x87IntegerRegisterId(p))));
        else
            value = float64_to_floatx80(loadRegisterSlotPair(t->registerBlock, x87RegisterId(p)));
        writeExtendedRegister(t, p, value);
    }
    x87sub::finishDeferred(t);
}
