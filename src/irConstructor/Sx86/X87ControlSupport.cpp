// The block rule and control-word load of the x87 control handlers.
#include "irConstructor/Sx86/X87ControlSupport.h"

#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace x87 {

// Later instructions of a block were translated under the rounding mode in force at its start.
bool mustStartBlock(X86IRConstructor& c)
{
    if (c.instructionCount == 0)
        return false;
    c.endBeforeInstruction();
    return true;
}

void loadControlWord(X86IRConstructor& c, Expression* cw)
{
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    Expression* node = makeX87ControlWord(cw);
    c.lazyState.storeRegister(REG_FPCW, node);
    c.lazyState.storeRegister(REG_FPRM, b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, node, 10), 3));
}

} // namespace x87
