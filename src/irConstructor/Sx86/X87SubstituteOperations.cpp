// The x87 instructions a substitute carries out: each plants its row of the substitute tables,
// after the hybrid setting's move to 80-bit values where the instruction needs them.
#include "irConstructor/Sx86/X86Operations.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X87StackFaults.h"
#include "irConstructor/Sx86/X87StackModel.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// The decode row's sub-operation is the function number (bit 7: pop after).
void decodeBySubOperation(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    plantX87Substitute(c, in, in.subOperation);
}

// FBLD needs 80-bit registers: a double block of the hybrid setting switches first. C1 is 0
// after the load, 1 after its overflow (which the stack-fault answer sets).
void decodeLoadDecimal(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (switchToExtendedPrecision(c, in))
        return;
    x87::setC1(flags, c.lazyState, 0);
    plantX87Substitute(c, in, in.subOperation);
}

// The transcendental functions give 80-bit approximations that libm's code (pow: FYL2X, then
// F2XM1 and FSCALE) carries on with: rounded to doubles between the steps, its results would
// be off by several units in the last place. A double block of the hybrid setting switches to
// 80 bits first, as for FLD m80.
void decodeFunction(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (!switchToExtendedPrecision(c, in))
        decodeBySubOperation(c, in, flags);
}

// FSINCOS and FPTAN push at run time, and only when the operand is in range: the routine gets
// TOP in temp1 and leaves the new TOP there, from which the exit derives the successor's word
// (refresh kind 0: TOP from temp1, that register in use). They switch to 80 bits as the other
// functions do.
void decodeRunTimePush(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    if (switchToExtendedPrecision(c, in))
        return;
    if (plantX87StackFault(c, in, in.subOperation))
        return;
    X86LazyState& s = c.lazyState;
    const unsigned n = in.subOperation & 127;
    s.storeRegister(REG_TEMP1, expressionBuilder.makeConstant(s.x87StackTop()));
    s.modeChanged = true;
    s.word &= ~(3ull << kWordDfLocationShift);
    const X87SubstituteEntry& entry = x87SubstituteFunctions[n];
    const X87Substitute routine = (s.word & kWordX87Extended) ? entry.extendedRoutine : entry.doubleRoutine;
    if (!routine) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "unimplemented substitute x87SubstituteFunctions[%i]\n", int(n));
        return;
    }
    in.restartAtInstruction = entry.restart;
    s.callSubstitute(routine, in, true);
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
    // The transcendental functions; the partial remainders are exact in either precision.
    static const uint8_t kFunctions[] = {X86I_F2XM1, X86I_FYL2X, X86I_FYL2XP1, X86I_FPATAN,
                                         X86I_FSIN, X86I_FCOS};
    for (uint8_t id : kFunctions)
        table.slots[id] = decodeFunction;
    table.slots[X86I_FPREM] = decodeBySubOperation;
    table.slots[X86I_FPREM1] = decodeBySubOperation;
    table.slots[X86I_FPTAN] = decodeRunTimePush;
    table.slots[X86I_FSINCOS] = decodeRunTimePush;
}
