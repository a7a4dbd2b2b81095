// Execution handlers for data movement, conversions, bit scans and multiply with a result
// register.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

// Touches no register or memory; the status alone tells that the instruction was not carried out.
void X86Interpreter::decodeCannotInterpret(uint8_t)
{
    status = INTERPRETER_CANNOT_INTERPRET;
}

// Reverses all four bytes whatever the operand size: 0x12345678 becomes 0x78563412.
void X86Interpreter::decodeByteSwap(uint8_t)
{
    writeResult(__builtin_bswap32(getOperand(0, 0)), 0, false);
}

void X86Interpreter::decodeMove(uint8_t sub)
{
    uint32_t value = getOperand(1, sub == 1 ? 1 : 0);
    // The kind is tested too, because for an address or an immediate the value field is a plain
    // number that could equal REG_ESP.
    bool fromStackPointer =
        operands[1].kind == OPERAND_REGISTER && operands[1].value == REG_ESP;
    writeResult(value, 0, fromStackPointer);
}

// LEA of a register operand is #UD on x86.
void X86Interpreter::decodeLoadEffectiveAddress(uint8_t)
{
    if (operands[1].kind != OPERAND_ADDRESS)
        illegalInstruction();
    // The computed offset is itself the result: no memory is read and no segment base is added.
    uint32_t offset = operands[1].value;
    writeResult(operandSize == 16 ? offset & 0xFFFF : offset, 0, false);
}

// sub is the condition number, as cc is for a conditional jump. A condition that fails still
// writes the destination, with 0.
void X86Interpreter::decodeSetByteOnCondition(uint8_t sub)
{
    writeResult(conditionHolds(sub) ? 1 : 0, 0, false);
}

// Sign-extends the accumulator in place: AL 0x80 gives AX 0xFF80, and AX 0x8000 gives EAX
// 0xFFFF8000.
void X86Interpreter::decodeConvertByteToWord(uint8_t)
{
    if (operandSize == 16)
        writeRegister(REG_AX, uint32_t(int32_t(int8_t(readRegister(REG_AL)))), false);
    else if (operandSize == 32)
        writeRegister(REG_EAX, uint32_t(int32_t(int16_t(readRegister(REG_AX)))), false);
    else
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\terrrm, unimplemented operand size: %d\n",
                                         "void X86Interpreter::decodeConvertByteToWord(u8int)",
                                         int(operandSize));
}

// Fills DX or EDX with copies of the accumulator's sign bit, so the pair holds the sign-extended
// value; AX 0x8000 gives DX 0xFFFF, and AX keeps its value.
void X86Interpreter::decodeConvertWordToDouble(uint8_t)
{
    if (operandSize == 16)
        writeRegister(REG_DX, (readRegister(REG_AX) & 0x8000) ? 0xFFFF : 0, false);
    else if (operandSize == 32)
        writeRegister(REG_EDX, (readRegister(REG_EAX) & 0x80000000u) ? 0xFFFFFFFFu : 0, false);
    else
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\terrrm, unimplemented operand size: %d\n",
                                         "void X86Interpreter::decodeConvertWordToDouble(u8int)",
                                         int(operandSize));
}

void X86Interpreter::decodeBitScan(uint8_t sub)
{
    if (lockPrefix) {
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    uint32_t value = getOperand(1, 0);
    // A zero source leaves the destination as it was and only sets ZF; __builtin_ctz and
    // __builtin_clz are undefined for 0. For 0x50 the forward scan gives 4 and the reverse scan 31
    // - 25 = 6.
    if (value != 0) {
        unsigned bits = operands[1].size;
        if (bits < 32)
            value &= (1u << bits) - 1;
        if (sub == 0)
            writeResult(uint32_t(__builtin_ctz(value)), 0, false);
        else if (sub == 1)
            writeResult(uint32_t(31 - __builtin_clz(value)), 0, false);
        else
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "%s\terrrm, unimplemented parameter case: %d\n",
                                             "void X86Interpreter::decodeBitScan(u8int)", int(sub));
    }
    // ZF tells of the source, not of the index: a source of 1 writes index 0 with ZF clear.
    writeSlot(REG_ZF, value == 0 ? 1 : 0);
}

// Operand 0 is both a factor and the destination. Only the low 32 bits of the product are passed
// on; the helper sets the flags that report a lost upper part.
void X86Interpreter::decodeMultiply(uint8_t sub)
{
    unsigned extend = sub == 1 ? 1 : 0;
    uint32_t a = getOperand(0, extend);
    uint32_t b = getOperand(1, extend);
    writeResult(uint32_t(multiplyWithOverflowFlags(a, b)), 0, false);
}

void X86Interpreter::decodeMultiplyImmediate(uint8_t sub)
{
    // Opcode 0x6B is the form with an 8-bit immediate, so only there does sub choose extension.
    // The product goes to operand 2, apart from both factors.
    unsigned extend = opcode == 0x6B ? sub : 0;
    uint32_t a = getOperand(0, extend);
    uint32_t b = getOperand(1, extend);
    writeResult(uint32_t(multiplyWithOverflowFlags(a, b)), 2, false);
}
