// Near control transfers: JMP, CALL, RET, Jcc, LOOP/LOOPE/LOOPNE and JECXZ.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86StackAccess.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// Builds the block-ending nodes for near jumps, calls, returns and count-register loops. Each
// handler works out its target as a linear address, finishes any stack change, and only then hands
// the target to c.lazyState, which makes the jump. Offsets that come from registers, memory or the
// stack are relative to the code segment, so its base is added when one is in use.
GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

constexpr uint8_t kIndirect = 2;

// With a code-segment base, offsets the program sees differ from linear addresses by it.
bool codeSegmentBaseInUse(X86IRConstructor& c)
{
    // Clearing the mask bit makes the block depend on the mark whichever way it stands; without
    // that, code built for a zero base could run with another.
    c.lazyState.maskWord &= ~kWordCsBase;
    return (c.lazyState.word & kWordCsBase) != 0;
}

Expression* codeSegmentBase(X86IRConstructor& c) { return c.lazyState.loadRegister(REG_CS_BASE, 0); }

Expression* fallThrough(const X86Instruction& in) { return B().makeConstant(in.address + in.length); }

void decodeJump(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    Expression* target = c.operandValues.getOperand(in, 0, 0);
    // Only the indirect form needs the base: its operand is an offset the program computed.
    if (in.subOperation == kIndirect && codeSegmentBaseInUse(c))
        target = B().makeAdd(kPlainBits, target, codeSegmentBase(c));
    c.lazyState.jump(in, target);
}

void decodeCall(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // The target is taken before the push, so a target addressed through ESP uses the stack
    // pointer from before the call.
    Expression* target = c.operandValues.getOperand(in, 0, 0);
    Expression* back = fallThrough(in);
    bool csBase = codeSegmentBaseInUse(c);
    if (csBase)
        back = B().makeSubtract(kPlainBits, back, codeSegmentBase(c));
    if (in.operandSize == 16)
        back = B().makeAndImmediate(kPlainBits, back, 0xFFFF);
    if (csBase && in.subOperation == kIndirect)
        target = B().makeAdd(kPlainBits, target, codeSegmentBase(c));
    X86StackAccess stack(c.lazyState);
    stack.push(back, in.operandSize);
    stack.writeBack();
    c.lazyState.jump(in, target);
}

// Pops the target first and then drops the extra bytes, if any, as RET imm16 does; a null release
// means a plain RET. The stack pointer is written back before the jump ends the instruction.
void returnTo(X86IRConstructor& c, X86Instruction& in, Expression* release)
{
    X86StackAccess stack(c.lazyState);
    Expression* target = stack.pop(in.operandSize);
    if (release)
        stack.release(release);
    stack.writeBack();
    if (codeSegmentBaseInUse(c))
        target = B().makeAdd(kPlainBits, target, codeSegmentBase(c));
    c.lazyState.jump(in, target);
}

void decodeReturn(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { returnTo(c, in, nullptr); }

void decodeReturnRelease(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    returnTo(c, in, c.operandValues.getOperand(in, 0, 0));
}

void decodeConditionalJump(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* target = c.operandValues.getOperand(in, 0, 0);
    Expression* condition = flags->buildCondition(in.subOperation & 15);
    Expression* next = fallThrough(in);
    // A constant target gives a two-way branch with both ends known; otherwise the address is
    // selected at run time and reached by one jump.
    if (target->isConstant())
        c.lazyState.conditionalJump(in, condition, target, next);
    else
        c.lazyState.jump(in, B().makeSelect(condition, target, next));
}

// The address size, not the operand size, picks CX or ECX.
uint32_t countRegister(const X86Instruction& in) { return in.addressSize == 16 ? REG_CX : REG_ECX; }

void decodeLoop(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    c.lazyState.loopJump(in, countRegister(in), c.operandValues.getOperand(in, 0, 0), fallThrough(in),
                         in.subOperation, true);
}

// Taken when the count is zero: the loop end with its two targets swapped.
void decodeJumpIfCountZero(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // With ECX = 5 the first target, the next instruction, is taken; with ECX = 0 the second, the
    // operand's target. The last argument is false, unlike for LOOP, because JECXZ leaves the
    // count unchanged.
    c.lazyState.loopJump(in, countRegister(in), fallThrough(in), c.operandValues.getOperand(in, 0, 0), 1,
                         false);
}

} // namespace

void addControlTransferOperations(X86OperationTable& table)
{
    table.slots[X86I_JMP] = decodeJump;
    table.slots[X86I_CALL] = decodeCall;
    table.slots[X86I_RET] = decodeReturn;
    table.slots[X86I_RET_IW] = decodeReturnRelease;
    table.slots[X86I_JCC] = decodeConditionalJump;
    table.slots[X86I_LOOP] = decodeLoop;
    table.slots[X86I_JECXZ] = decodeJumpIfCountZero;
}
