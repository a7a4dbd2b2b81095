// Privileged, undefined and trap instructions, BOUND, the system-register stores, CPUID and
// RDTSC: what a user-mode x86 program sees of them. Faults and traps end the block with a call
// of their substitute.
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

// SGDT and SIDT store the limit and base x86 Linux shows user mode in place of its tables'.
void decodeStoreTableRegister(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    const ShownTableRegister shown = shownTableRegister(in.subOperation);
    Expression* address = c.operandValues.getOperandExpression(0);
    uint32_t segment = c.operandValues.currentSegment;
    c.lazyState.store(address, segment, b.makeConstant(shown.limit), 16);
    c.lazyState.store(b.makeAdd(kPlainBits, address, b.makeConstant(2)), segment, b.makeConstant(shown.base), 32);
}

// SMSW, STR and SLDT: Linux's answer, the whole operand size into a register, its low 16 bits
// into memory. SLDT's depends on whether the process has an LDT yet: the interpreter reads that.
void decodeStoreSystemWord(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    if (in.subOperation == kSystemWordLocalTable) {
        in.restartAtInstruction = 1;
        in.flagsKind = kX86NoFlags;
        c.lazyState.callSubstitute(subst_InterpretInstruction, in, true);
        return;
    }
    GenericExpressionInterfaceIRMkI& b = B();
    const uint32_t value = shownFixedSystemWord(in.subOperation);
    if (in.operandIsMemory(0))
        c.lazyState.store(c.operandValues.getOperandExpression(0), c.operandValues.currentSegment,
                          b.makeConstant(value & 0xFFFF), 16);
    else
        c.operandValues.setResult(in, b.makeConstant(value), 0);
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

void leaveIfTrapFlagLoaded(X86IRConstructor& c, X86Instruction& in, Expression* image, Expression* resume)
{
    GenericExpressionInterfaceIRMkI& b = B();
    // TF (bit 8) to bit 0, AC (bit 18) to bit 1.
    Expression* trap = b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, image, 8), 1);
    Expression* alignment = b.makeAndImmediate(kPlainBits, b.makeShiftRightImmediate(kUnsigned, image, 17), 2);
    c.lazyState.storeRegister(REG_TEMP4, b.makeOr(kPlainBits, trap, alignment));
    c.lazyState.storeRegister(REG_TEMP3, resume);
    c.lazyState.callSubstitute(subst_TrapFlagLoaded, in);
}

void addSystemOperations(X86OperationTable& table)
{
    table.slots[X86I_ILLEGAL] = decodeIllegalInstruction;
    table.slots[X86I_PRIVILEGED] = decodePrivilegedInstruction;
    table.slots[X86I_SEGMENT_PREFIX_FAULT] = decodeStrayPrefix;
    table.slots[X86I_INT3] = decodeBreakpoint;
    table.slots[X86I_INTO] = decodeOverflowTrap;
    table.slots[X86I_BOUND] = decodeBound;
    table.slots[X86I_SIDT] = decodeStoreTableRegister;
    table.slots[X86I_SGDT] = decodeStoreTableRegister;
    table.slots[X86I_STORE_SYSTEM_WORD] = decodeStoreSystemWord;
    table.slots[X86I_CPUID] = decodeCpuid;
    table.slots[X86I_RDTSC] = decodeReadTimeStamp;
}
