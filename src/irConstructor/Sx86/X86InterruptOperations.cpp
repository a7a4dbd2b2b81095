// INT n: INT 0x80 enters the system-call layer; INT 3 and INT 4, whose gates user mode may
// use, trap after the instruction as INT3 and INTO do; any other INT faults at the instruction.
#include "irConstructor/Sx86/X86Operations.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

constexpr uint32_t kSystemCallVector = 0x80;
constexpr uint32_t kBreakpointVector = 3;
constexpr uint32_t kOverflowVector = 4;

void decodeIntN(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = expressionBuilder;
    Expression* n = c.operandValues.getOperand(in, 0, 0);
    if (n->isConstant() && n->constantValue() == kSystemCallVector) {
        c.lazyState.storeRegister(REG_TEMP1, b.makeConstant(in.address + in.length));
        c.lazyState.callSubstitute(syscallInterruptRoutine, in);
        return;
    }
    if (n->isConstant() && n->constantValue() == kBreakpointVector) {
        c.lazyState.storeRegister(REG_TEMP1, b.makeConstant(kBreakpointVector));
        c.lazyState.callSubstitute(subst_BreakpointTrap, in);
        return;
    }
    if (n->isConstant() && n->constantValue() == kOverflowVector) {
        c.lazyState.storeRegister(REG_TEMP1, b.makeConstant(1)); // as INTO with OF set
        c.lazyState.callSubstitute(subst_INTO, in);
        return;
    }
    ErrorReporterTamber::reportError(
        SEVERITY_WARNING, ERROR_TYPE_GENERAL,
        "X86IRConstructor::decodeIntN: Received non-syscall interrupt (0x%x), not currently supported.",
        n->isConstant() ? n->constantValue() : 0u);
    c.lazyState.storeRegister(REG_TEMP1, b.makeConstant(in.address));
    in.restartAtInstruction = 1;
    c.lazyState.callSubstitute(subst_CPLViolation, in);
}

void decodeUnimplementedFloating(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    c.reportUnimplementedOpcode();
}

} // namespace

void addInterruptOperations(X86OperationTable& table) { table.slots[X86I_INT_N] = decodeIntN; }

// A safety net under the x87 and MMX handlers, which replace every one of these entries
// afterwards: an id added to the decode tables without its handler reports the opcode and ends
// the process rather than translate the instruction as nothing.
void addUnimplementedFloatingOperations(X86OperationTable& table)
{
    for (unsigned id = 0; id < 256; ++id)
        if (isX87OrMmxInstructionId(id))
            table.slots[id] = decodeUnimplementedFloating;
}

namespace {

constexpr bool inX87OrMmxRanges(unsigned id)
{
    return (id >= X86I_EMMS && id <= X86I_LAST_MMX) || (id >= X86I_F2XM1 && id <= X86I_FXTRACT);
}

// Which of the 256 ids are x87 or MMX, worked out by the compiler: the operation tables ask for
// every id at each start.
struct X87OrMmxIds {
    constexpr X87OrMmxIds() : member{}
    {
        const uint8_t x87[] = {
            X86I_FFREE, X86I_FLD, X86I_FBLD, X86I_FBSTP, X86I_FLDCW, X86I_FLDENV, X86I_FNINIT,
            X86I_FRSTOR, X86I_FNSAVE, X86I_FST_MEMORY, X86I_FNSTENV, X86I_FNSTCW, X86I_FCMOVCC,
            X86I_FDECSTP, X86I_FINCSTP, X86I_FST_REGISTER, X86I_X87_ARITHMETIC, X86I_FXCH,
            X86I_X87_CONSTANT, X86I_FNCLEX, X86I_X87_COMPARE, X86I_FNSTSW, X86I_FILD64, X86I_FSQRT,
            X86I_FPTAN, X86I_FSINCOS, X86I_FCHS, X86I_FABS, X86I_FISTP64, X86I_FRNDINT,
        };
        for (uint8_t id : x87)
            member[id] = true;
        for (unsigned id = 0; id < 256; ++id)
            if (inX87OrMmxRanges(id))
                member[id] = true;
    }
    bool member[256];
};

constexpr X87OrMmxIds kX87OrMmxIds;

} // namespace

bool isX87OrMmxInstructionId(unsigned id)
{
    return id < 256 ? kX87OrMmxIds.member[id] : inX87OrMmxRanges(id);
}
