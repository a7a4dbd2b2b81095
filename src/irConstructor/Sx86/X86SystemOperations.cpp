// Privileged, undefined and trap instructions, BOUND, SGDT, SIDT, CPUID and RDTSC: what a user-mode x86
// program sees of them. Faults and traps end the block with a call of their substitute.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeRecord.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86MultiResultNodes.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// The limit and base of the interrupt-descriptor-table register SIDT shows.
constexpr uint32_t kShownIdtLimit = 0xFEED;
constexpr uint32_t kShownIdtBase = 0xDEADBEEF;

void decodeIllegalInstruction(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    raiseAtInstruction(c, in, subst_IllegalInst);
}

void decodePrivilegedInstruction(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    raiseAtInstruction(c, in, subst_CPLViolation);
}

// A segment prefix the decoder met as an instruction of its own: the override it was to
// apply is dropped with it.
void decodeStrayPrefix(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    c.lazyState.word &= ~kWordOverridePending;
    raiseAtInstruction(c, in, subst_CPLViolation);
}

// INT3 and INT1 trap after the instruction: the signal reports the following address.
void decodeBreakpoint(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    c.lazyState.storeRegister(REG_TEMP1, B().makeConstant(in.subOperation));
    c.lazyState.callSubstitute(subst_BreakpointTrap, in);
}

void decodeOverflowTrap(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    c.lazyState.storeRegister(REG_TEMP1, flags->getFlag(X86_FLAG_OF));
    c.lazyState.callSubstitute(subst_INTO, in);
}

// BOUND reads both bounds, then hands the verdict to its substitute, which raises #BR at the
// instruction when the signed index lies outside them. The register form is #UD.
void decodeBound(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    if (!in.operandIsMemory(1)) {
        raiseAtInstruction(c, in, subst_IllegalInst);
        return;
    }
    GenericExpressionInterfaceIRMkI& b = B();
    const unsigned size = in.operandSize;
    Expression* index = c.operandValues.getOperand(in, 0, 1);
    Expression* address = c.operandValues.getOperandExpression(1);
    uint32_t segment = c.operandValues.currentSegment;
    Expression* lower = c.lazyState.load(address, segment, size, 1);
    Expression* upper = c.lazyState.load(b.makeAdd(kPlainBits, address, b.makeConstant(size / 8)), segment, size, 1);
    Expression* outside = b.makeOr(kPlainBits, b.makeLessThan(kSigned, index, lower), b.makeGreaterThan(kSigned, index, upper));
    c.lazyState.storeRegister(REG_TEMP1, outside);
    c.lazyState.storeRegister(REG_TEMP2, b.makeConstant(in.address));
    c.lazyState.callSubstitute(subst_BoundRange, in);
}

void decodeStoreIdt(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* address = c.operandValues.getOperandExpression(0);
    uint32_t segment = c.operandValues.currentSegment;
    c.lazyState.store(address, segment, b.makeConstant(kShownIdtLimit), 16);
    c.lazyState.store(b.makeAdd(kPlainBits, address, b.makeConstant(2)), segment, b.makeConstant(kShownIdtBase), 32);
}

// SGDT stores the limit and base x86 Linux shows user mode in place of its table's.
void decodeStoreGdt(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* address = c.operandValues.getOperandExpression(0);
    uint32_t segment = c.operandValues.currentSegment;
    c.lazyState.store(address, segment, b.makeConstant(kUserVisibleGdtLimit), 16);
    c.lazyState.store(b.makeAdd(kPlainBits, address, b.makeConstant(2)), segment, b.makeConstant(kUserVisibleGdtBase), 32);
}

// CPUID serialises: the substitute answers and ends with a full barrier.
void decodeCpuid(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    c.lazyState.callSubstitute(subst_CPUID, in);
}

void decodeReadTimeStamp(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    Expression* node = makeTimeStampCounter();
    c.lazyState.storeRegister(REG_EDX, node->getResult(0));
    c.lazyState.storeRegister(REG_EAX, node->getResult(1));
}

} // namespace

void raiseAtInstruction(X86IRConstructor& c, X86Instruction& in, void (*substitute)(ThreadContext*, BasicBlock*))
{
    c.lazyState.storeRegister(REG_TEMP1, B().makeConstant(in.address));
    in.restartAtInstruction = 1;
    in.flagsKind = kX86NoFlags;
    c.lazyState.callSubstitute(substitute, in);
}

void addSystemOperations(X86OperationTable& table)
{
    table.slots[X86I_ILLEGAL] = decodeIllegalInstruction;
    table.slots[X86I_PRIVILEGED] = decodePrivilegedInstruction;
    table.slots[X86I_SEGMENT_PREFIX_FAULT] = decodeStrayPrefix;
    table.slots[X86I_INT3] = decodeBreakpoint;
    table.slots[X86I_INTO] = decodeOverflowTrap;
    table.slots[X86I_BOUND] = decodeBound;
    table.slots[X86I_SIDT] = decodeStoreIdt;
    table.slots[X86I_SGDT] = decodeStoreGdt;
    table.slots[X86I_CPUID] = decodeCpuid;
    table.slots[X86I_RDTSC] = decodeReadTimeStamp;
}
