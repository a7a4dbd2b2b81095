// The x87 instructions a substitute carries out: each plants its row of the substitute tables,
// after the hybrid setting's move to 80-bit values where the instruction needs them.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// The decode row's sub-operation is the function number (bit 7: pop after).
void decodeBySubOperation(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    plantX87Substitute(c, in, in.subOperation);
}

// FBLD needs 80-bit registers: a double block of the hybrid setting switches first.
void decodeLoadDecimal(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    if (switchToExtendedPrecision(c, in))
        return;
    plantX87Substitute(c, in, in.subOperation);
}

// FCMOVB, FCMOVNB, FCMOVE, FCMOVNE, FCMOVBE, FCMOVNBE, FCMOVU, FCMOVNU: the x86 conditions
// B, NB, E, NE, BE, NBE, P, NP.
void decodeConditionalMove(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    static const unsigned kConditions[8] = {2, 3, 4, 5, 6, 7, 10, 11};
    c.lazyState.storeRegister(REG_TEMP3, flags->buildCondition(kConditions[in.subOperation & 7]));
    plantX87Substitute(c, in, in.subOperation);
}

} // namespace

void addX87SubstituteOperations(X86OperationTable& table)
{
    table.slots[X86I_FBLD] = decodeLoadDecimal;
    table.slots[X86I_FBSTP] = decodeBySubOperation;
    table.slots[X86I_FNSAVE] = decodeBySubOperation;
    table.slots[X86I_FNSTENV] = decodeBySubOperation;
    table.slots[X86I_FSCALE] = decodeBySubOperation;
    table.slots[X86I_FXAM] = decodeBySubOperation;
    table.slots[X86I_FXTRACT] = decodeBySubOperation;
    table.slots[X86I_FCMOVCC] = decodeConditionalMove;
}
