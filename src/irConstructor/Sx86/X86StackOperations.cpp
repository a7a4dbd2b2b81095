// PUSH, POP, PUSHA, POPA, PUSHF, POPF, ENTER and LEAVE.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86StackAccess.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// PUSH ESP pushes the value before the push: the operand is read first.
void decodePush(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    Expression* value = c.operandValues.getOperand(in, 0, 0);
    X86StackAccess stack(c.lazyState);
    stack.push(value, in.operandSize);
    stack.writeBack();
}

bool addressedFromStackPointer(const X86Instruction& in)
{
    return in.operandIsMemory(0) && in.modrmFetched && in.addressSize == 32 && in.mod != 3 && in.rm == 4 &&
           in.base == 4;
}

void decodePop(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86OperandValues& values = c.operandValues;
    X86StackAccess stack(c.lazyState);
    Expression* value = stack.pop(in.operandSize);
    if (addressedFromStackPointer(in)) {
        // x86 forms the destination address with ESP after the pop.
        values.setOperandExpression(0, B().makeAddImmediate(kPlainBits, values.getOperandExpression(0),
                                                            in.operandSize / 8));
    }
    if (in.operandIsMemory(0)) {
        values.setResult(in, value, 0);
        stack.writeBack();
    } else {
        // POP ESP leaves the popped value in ESP.
        stack.writeBack();
        values.setResult(in, value, 0);
    }
}

uint32_t generalRegisterSet(const X86Instruction& in) { return in.operandSize == 16 ? REG_AX : REG_EAX; }

void decodePushAll(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    uint32_t first = generalRegisterSet(in);
    Expression* values[8];
    for (uint32_t i = 0; i < 8; ++i)
        values[i] = c.lazyState.loadRegister(first + i, 0);
    X86StackAccess stack(c.lazyState);
    for (Expression* value : values)
        stack.push(value, in.operandSize);
    stack.writeBack();
}

// The fourth value popped (the stack pointer's image) is discarded.
void decodePopAll(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    uint32_t first = generalRegisterSet(in);
    X86StackAccess stack(c.lazyState);
    Expression* values[8];
    for (int i = 7; i >= 0; --i)
        values[i] = stack.pop(in.operandSize);
    for (uint32_t i = 0; i < 8; ++i)
        if (i != 4)
            c.lazyState.storeRegister(first + i, values[i]);
    stack.writeBack();
}

void decodePushFlags(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* image = flags->buildFlagsImage(in.operandSize);
    X86StackAccess stack(c.lazyState);
    stack.push(image, in.operandSize);
    stack.writeBack();
}

// POPF begins a block of its own: the flags it loads change the modes of what follows.
void decodePopFlags(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (c.instructionCount != 0) {
        c.endBeforeInstruction();
        return;
    }
    X86StackAccess stack(c.lazyState);
    Expression* image = stack.pop(in.operandSize);
    flags->setFlagsFromImage(image, in.operandSize);
    stack.writeBack();
    leaveIfTrapFlagLoaded(c, in, image, B().makeConstant(in.address + in.length));
    c.lazyState.modeChanged = true;
    c.lazyState.word = (c.lazyState.word & ~(3ull << kWordDfLocationShift)) | (2ull << kWordDfLocationShift);
    c.context->stop = 1;
}

void decodeEnter(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86LazyState& state = c.lazyState;
    Expression* size = c.operandValues.getOperand(in, 0, 0);
    uint32_t level = in.operands[1].value & 31;
    // The operand size sets the width of the pushes and of the frame pointer written (BP or
    // EBP); the stack's address size, which register walks the old frame.
    bool stack16 = (state.word & kWordStack16) != 0;
    uint32_t frameRegister = in.operandSize == 16 ? REG_BP : REG_EBP;
    unsigned frameBits = in.operandSize;
    Expression* oldFrame = state.loadRegister(frameRegister, 0);
    if (!stack16) {
        // x86 faults before it writes anything when a write at the final stack pointer would:
        // that byte is written back as it is first.
        const uint32_t pushed = (in.operandSize / 8) * (level > 0 ? level + 1 : 1);
        Expression* top = B().makeAddImmediate(kPlainBits, state.loadRegister(REG_ESP, 0),
                                               uint32_t(-int32_t(pushed)));
        Expression* last = B().makeSubtract(kPlainBits, top, size);
        state.store(last, REG_SS, state.load(last, REG_SS, 8, 0), 8);
    }
    X86StackAccess stack(state);
    stack.push(oldFrame, frameBits);
    Expression* frameTemp = stack.pointer();
    if (level > 0) {
        Expression* pointer = state.loadRegister(stack16 ? REG_BP : REG_EBP, 0);
        for (uint32_t i = 1; i < level; ++i) {
            pointer = B().makeAddImmediate(kPlainBits, pointer, uint32_t(-int32_t(in.operandSize / 8)));
            stack.push(state.load(pointer, c.operandValues.currentSegment, frameBits, 0), in.operandSize);
        }
        stack.push(frameTemp, in.operandSize);
    }
    state.storeRegister(frameRegister, frameTemp);
    // x86 reserves the locals below everything pushed, the copied frame pointers included.
    stack.setPointer(B().makeSubtract(kPlainBits, stack.pointer(), size));
    stack.writeBack();
}

void decodeLeave(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86LazyState& state = c.lazyState;
    bool stack16 = (state.word & kWordStack16) != 0;
    X86StackAccess stack(state);
    stack.setPointer(state.loadRegister(stack16 ? REG_BP : REG_EBP, 0));
    Expression* value = stack.pop(in.operandSize);
    state.storeRegister(in.operandSize == 16 ? REG_BP : REG_EBP, value);
    stack.writeBack();
}

} // namespace

void addStackOperations(X86OperationTable& table)
{
    table.slots[X86I_PUSH] = decodePush;
    table.slots[X86I_POP] = decodePop;
    table.slots[X86I_PUSHA] = decodePushAll;
    table.slots[X86I_POPA] = decodePopAll;
    table.slots[X86I_PUSHF] = decodePushFlags;
    table.slots[X86I_POPF] = decodePopFlags;
    table.slots[X86I_ENTER] = decodeEnter;
    table.slots[X86I_LEAVE] = decodeLeave;
}
