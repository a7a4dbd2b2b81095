// TEMPORARY: the flag values the stand-in flag manager gives, read from their slots.
#include "irConstructor/Sx86/X86FlagManagement.h"

#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

Expression* X86FlagManagement::buildX87StatusWord()
{
    // C0-C3 and TOP would be assembled here; without them the word reads as zero.
    return expressionBuilder.makeConstant(0);
}

Expression* X86FlagManagement::zeroFlag()
{
    return expressionBuilder.readRegister32(REG_ZF, kPlainBits);
}
