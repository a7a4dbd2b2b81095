// Execution handlers of the stack instructions: PUSH, POP, PUSHA, POPA, PUSHF, POPF, ENTER and
// LEAVE.
#include "interpreter/Sx86/X86Interpreter.h"

void X86Interpreter::decodePush(uint8_t)
{
    uint32_t value = getOperand(0, 0); // ESP as it was before the push
    if (status == INTERPRETER_CONTINUE)
        pushOnStack(value);
}

void X86Interpreter::decodePop(uint8_t)
{
    uint32_t top;
    uint32_t value = popValue(readRegister(stackRegister()), &top);
    if (status != INTERPRETER_CONTINUE)
        return;
    if (operands[0].kind != OPERAND_ADDRESS) {
        // POP ESP: the popped value wins over the raised stack pointer.
        writeRegister(stackRegister(), top, false);
        writeResult(value, 0, true);
        return;
    }
    // x86 computes an ESP-based destination with ESP already raised by the pop.
    if (sibDone && base == REG_ESP)
        operands[0].value += operandSize / 8;
    writeResult(value, 0, true);
    if (status == INTERPRETER_CONTINUE)
        writeRegister(stackRegister(), top, false);
}

// PUSHA: EAX, ECX, EDX, EBX, the stack pointer as it was, EBP, ESI, EDI (their 16-bit halves
// with a 16-bit operand size). The stack pointer moves once all eight are stored, so that a
// fault on the way leaves it as it was.
void X86Interpreter::decodePushAll(uint8_t)
{
    const RegisterID first = operandSize == 16 ? REG_AX : REG_EAX;
    uint32_t top = readRegister(stackRegister());
    const uint32_t original = readRegister(RegisterID(first + 4));
    for (int i = 0; i < 8 && status == INTERPRETER_CONTINUE; ++i)
        top = pushValue(i == 4 ? original : readRegister(RegisterID(first + i)), top);
    if (status == INTERPRETER_CONTINUE)
        writeRegister(stackRegister(), top, false);
}

// POPA: the reverse, the stored stack pointer skipped; every value is read before any register
// changes.
void X86Interpreter::decodePopAll(uint8_t)
{
    const RegisterID first = operandSize == 16 ? REG_AX : REG_EAX;
    uint32_t top = readRegister(stackRegister());
    uint32_t values[8];
    for (int i = 7; i >= 0 && status == INTERPRETER_CONTINUE; --i)
        values[i] = popValue(top, &top);
    if (status != INTERPRETER_CONTINUE)
        return;
    for (int i = 0; i < 8; ++i)
        if (i != 4)
            writeRegister(RegisterID(first + i), values[i], false);
    writeRegister(stackRegister(), top, false);
}

// ENTER size, level: as the front end builds it. The old frame pointer is pushed, then (for a
// level above 0) level - 1 frame pointers copied from the old frame and the new frame's own;
// the frame pointer becomes the stack pointer after the first push, and the locals are
// reserved below everything pushed. Registers change once every store is made. With a 16-bit
// operand size the pushes are words and only BP changes of the frame pointer. A 16-bit stack
// is left to generated code.
void X86Interpreter::decodeEnterFrame(uint8_t)
{
    if (tag & kTagStack16) {
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    const uint32_t size = getOperand(0, 0) & 0xFFFF;
    const uint32_t level = getOperand(1, 0) & 31;
    const uint32_t oldFrame = readRegister(REG_EBP);
    // x86 faults before it writes anything when a write at the final stack pointer would:
    // that byte is written back as it is first.
    const uint32_t pushed = (operandSize / 8) * (level > 0 ? level + 1 : 1);
    const uint32_t last = readRegister(REG_ESP) - pushed - size;
    const uint32_t probe = readFromAddress(0, 8, last, REG_SS);
    if (status != INTERPRETER_CONTINUE)
        return;
    storeResult(last, probe, 8, REG_SS);
    if (status != INTERPRETER_CONTINUE)
        return;
    uint32_t top = readRegister(REG_ESP) - operandSize / 8;
    storeResult(top, oldFrame, operandSize, REG_SS);
    const uint32_t frameTemp = top;
    if (level > 0) {
        uint32_t pointer = oldFrame;
        for (uint32_t i = 1; i < level && status == INTERPRETER_CONTINUE; ++i) {
            pointer -= operandSize / 8;
            uint32_t copied = readFromAddress(0, operandSize, pointer, REG_SS);
            if (status != INTERPRETER_CONTINUE)
                return;
            top -= operandSize / 8;
            storeResult(top, copied, operandSize, REG_SS);
        }
        top -= operandSize / 8;
        if (status == INTERPRETER_CONTINUE)
            storeResult(top, frameTemp, operandSize, REG_SS);
    }
    if (status != INTERPRETER_CONTINUE)
        return;
    if (operandSize == 16)
        writeRegister(REG_BP, frameTemp & 0xFFFF, false);
    else
        writeRegister(REG_EBP, frameTemp, false);
    writeRegister(REG_ESP, top - size, false);
}

void X86Interpreter::decodePushFlags(uint8_t)
{
    pushOnStack(packEflags());
}

void X86Interpreter::decodePopFlags(uint8_t)
{
    uint32_t top;
    uint32_t flags = popValue(readRegister(stackRegister()), &top);
    if (status != INTERPRETER_CONTINUE)
        return;
    writeRegister(stackRegister(), top, false);
    // POPF of 16 bits leaves the upper half (AC, ID) as it was.
    if (operandSize == 16)
        flags = (packEflags() & 0xFFFF0000u) | (flags & 0xFFFF);
    unpackEflags(flags);
}

// LEAVE: the stack pointer takes the frame pointer (SP and BP on a 16-bit stack), then the
// saved frame pointer is popped, a word into BP with a 16-bit operand size.
void X86Interpreter::decodeLeave(uint8_t)
{
    const RegisterID frame = (tag & kTagStack16) ? REG_BP : REG_EBP;
    uint32_t top;
    const uint32_t saved = popValue(readRegister(frame), &top);
    if (status != INTERPRETER_CONTINUE)
        return;
    writeRegister(stackRegister(), top, false);
    writeRegister(operandSize == 16 ? REG_BP : REG_EBP, saved, true);
}
