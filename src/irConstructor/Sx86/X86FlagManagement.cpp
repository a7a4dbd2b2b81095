// The flag manager used while an operation is rebuilt: flags straight from their slots.
#include "irConstructor/Sx86/X86FlagManagement.h"

#include "irConstructor/Sx86/X86LazyState.h"
#include "subjectMachineStateManager/common/RegisterID.h"

Expression* NullFlagManagement::getFlag(unsigned flag)
{
    return state_->loadRegister(REG_OF + flag, 0);
}
