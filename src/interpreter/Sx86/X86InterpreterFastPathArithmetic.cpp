// The fast path's arithmetic: the ALU operations of every ModRM, accumulator and group 1 form
// on bytes and 32-bit words, TEST, INC and DEC, the 32-bit shifts and the two-byte moves
// (MOVZX, MOVSX, CMOVcc of a register, SETcc) and near Jcc, each ending with the flags the
// general decode computes.
#include "interpreter/Sx86/X86InterpreterFastAccess.h"

#include "interpreter/Sx86/X86FlagRules.h"

namespace {

// The operation numbers of the ALU opcodes' bits 3-5 and of group 1's ModRM register field.
enum FastAluOperation : unsigned {
    kAluAdd = 0,
    kAluOr = 1,
    kAluAdc = 2,
    kAluSbb = 3,
    kAluAnd = 4,
    kAluSub = 5,
    kAluXor = 6,
    kAluCmp = 7
};

} // namespace

// ADC and SBB take the carry in; the general decode takes their byte forms, which read their
// operands sign-extended.
void X86Interpreter::fastFinishArithmetic(unsigned op, uint32_t a, uint32_t b, unsigned size,
                                          bool toMemory, uint32_t address, unsigned destination)
{
    uint32_t c = 0, r;
    switch (op) {
    case kAluAdd: r = a + b; break;
    case kAluOr: r = a | b; break;
    case kAluAdc: c = carryFlag(); r = a + b + c; break;
    case kAluSbb: c = carryFlag(); r = a - b - c; break;
    case kAluAnd: r = a & b; break;
    case kAluSub:
    case kAluCmp: r = a - b; break;
    default: r = a ^ b; break;
    }
    if (op != kAluCmp) {
        if (!toMemory) {
            if (size == 8)
                fastSetRegister8(destination, r);
            else
                fastSetRegister(destination, r);
        } else if (size == 8) {
            writeSubjectU8(address, uint8_t(r));
        } else {
            writeSubjectU32(address, r);
        }
    }
    if (status != INTERPRETER_CONTINUE)
        return;
    switch (op) {
    case kAluAdd: storeFlags(X86FlagRules::addition(a, b, r, size)); break;
    case kAluAdc: storeFlags(X86FlagRules::additionWithCarry(a, b, c, r, size)); break;
    case kAluSbb: storeFlags(X86FlagRules::subtractionWithBorrow(a, b, c, r, size)); break;
    case kAluSub:
    case kAluCmp: storeFlags(X86FlagRules::subtraction(a, b, r, size)); break;
    default: storeFlags(X86FlagRules::logic(r, size)); break;
    }
}

// 00-03, 08-0B, ... 38-3B: bit 0 the size, bit 1 set when the register is the destination.
bool X86Interpreter::fastArithmetic()
{
    const unsigned op = (opcode >> 3) & 7;
    const unsigned size = fastOperandSize(opcode);
    if ((entryTag & kTagCode16) || (size == 8 && (op == kAluAdc || op == kAluSbb)))
        return false;
    const bool toRegister = (opcode & 2) != 0;
    const uint8_t m = fastCodeByte();
    const unsigned regBits = (m >> 3) & 7;
    uint32_t address = 0;
    const uint32_t operand = fastReadOperand(m, size, &address);
    if (status != INTERPRETER_CONTINUE)
        return true;
    const uint32_t regValue = size == 8 ? fastRegister8(regBits) : fastRegister(regBits);
    if (toRegister)
        fastFinishArithmetic(op, regValue, operand, size, false, 0, regBits);
    else
        fastFinishArithmetic(op, operand, regValue, size, (m >> 6) != 3, address, m & 7);
    return true;
}

// 04, 05, 0C, 0D, ... 3C, 3D: AL with an immediate byte, EAX with an immediate word.
bool X86Interpreter::fastArithmeticAccumulator()
{
    const unsigned op = (opcode >> 3) & 7;
    const unsigned size = fastOperandSize(opcode);
    if ((entryTag & kTagCode16) || (size == 8 && (op == kAluAdc || op == kAluSbb)))
        return false;
    const uint32_t immediate = size == 8 ? fastCodeByte() : fastCodeDword();
    const uint32_t a = size == 8 ? fastRegister8(0) : fastRegister(0);
    fastFinishArithmetic(op, a, immediate, size, false, 0, 0);
    return true;
}

// 80 (a byte and an immediate byte), 81 (a 32-bit immediate) and 83 (a sign-extended byte).
bool X86Interpreter::fastArithmeticImmediate()
{
    const unsigned op = (fastPeekByte() >> 3) & 7;
    const unsigned size = opcode == 0x80 ? 8 : 32;
    if ((entryTag & kTagCode16) || (size == 8 && (op == kAluAdc || op == kAluSbb)))
        return false;
    const uint8_t m = fastCodeByte();
    const bool memory = (m >> 6) != 3;
    // The immediate follows the address's SIB byte and displacement.
    const uint32_t address = memory ? fastMemoryAddress(m) : 0;
    uint32_t immediate;
    if (opcode == 0x81)
        immediate = fastCodeDword();
    else if (opcode == 0x83)
        immediate = uint32_t(int32_t(int8_t(fastCodeByte())));
    else
        immediate = fastCodeByte();
    uint32_t operand;
    if (memory) {
        operand = size == 8 ? readSubjectU8(address) : readSubjectU32(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
    } else {
        operand = size == 8 ? fastRegister8(m & 7) : fastRegister(m & 7);
    }
    fastFinishArithmetic(op, operand, immediate, size, memory, address, m & 7);
    return true;
}

bool X86Interpreter::fastTest()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned size = fastOperandSize(opcode);
    const uint8_t m = fastCodeByte();
    const unsigned regBits = (m >> 3) & 7;
    uint32_t address = 0;
    const uint32_t other = fastReadOperand(m, size, &address);
    if (status != INTERPRETER_CONTINUE)
        return true;
    const uint32_t regValue = size == 8 ? fastRegister8(regBits) : fastRegister(regBits);
    storeFlags(X86FlagRules::logic(regValue & other, size));
    return true;
}

// A8 and A9 (the accumulator), F6 /0 and F7 /0 (a ModRM operand) with an immediate; group 3's
// other fields (NOT, NEG, the multiplications and divisions) go to the general decode.
bool X86Interpreter::fastTestImmediate()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned size = fastOperandSize(opcode);
    if (opcode == 0xA8 || opcode == 0xA9) {
        const uint32_t value = size == 8 ? fastRegister8(0) : fastRegister(0);
        const uint32_t immediate = size == 8 ? fastCodeByte() : fastCodeDword();
        storeFlags(X86FlagRules::logic(value & immediate, size));
        return true;
    }
    if (((fastPeekByte() >> 3) & 7) != 0)
        return false;
    const uint8_t m = fastCodeByte();
    // The immediate follows the address's SIB byte and displacement.
    const uint32_t address = (m >> 6) == 3 ? 0 : fastMemoryAddress(m);
    const uint32_t immediate = size == 8 ? fastCodeByte() : fastCodeDword();
    uint32_t value;
    if ((m >> 6) == 3) {
        value = size == 8 ? fastRegister8(m & 7) : fastRegister(m & 7);
    } else {
        value = size == 8 ? readSubjectU8(address) : readSubjectU32(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
    }
    storeFlags(X86FlagRules::logic(value & immediate, size));
    return true;
}

void X86Interpreter::fastIncrementDecrement(unsigned op, uint32_t value, uint8_t modrm,
                                            uint32_t address)
{
    const uint32_t r = op == 0 ? value + 1 : value - 1;
    fastWriteOperand(modrm, 32, address, r);
    if (status != INTERPRETER_CONTINUE)
        return;
    X86FlagValues f = op == 0 ? X86FlagRules::addition(value, 1, r, 32)
                              : X86FlagRules::subtraction(value, 1, r, 32);
    f.cf = uint8_t(carryFlag());
    storeFlags(f);
}

// 40-47 INC and 48-4F DEC of a 32-bit register.
bool X86Interpreter::fastIncrementDecrementRegister()
{
    if (entryTag & kTagCode16)
        return false;
    fastIncrementDecrement((opcode >> 3) & 1, fastRegister(opcode), 0xC0 | (opcode & 7), 0);
    return true;
}

// C1 (an immediate count), D1 (one) and D3 (CL) with SHL, SHR and SAR of a 32-bit operand,
// the count taken modulo 32. A count of 0 writes the operand back and leaves the flags.
bool X86Interpreter::fastShift()
{
    const unsigned op = (fastPeekByte() >> 3) & 7;
    if ((entryTag & kTagCode16) || (op != kShiftLeft && op != kShiftRight &&
                                     op != kShiftArithmeticRight))
        return false;
    const ShiftKind kind = ShiftKind(op);
    const uint8_t m = fastCodeByte();
    const uint32_t address = (m >> 6) == 3 ? 0 : fastMemoryAddress(m);
    unsigned count;
    if (opcode == 0xC1)
        count = fastCodeByte();
    else if (opcode == 0xD1)
        count = 1;
    else
        count = fastRegister8(1);
    count &= 31;
    uint32_t v;
    if ((m >> 6) == 3) {
        v = fastRegister(m & 7);
    } else {
        v = readSubjectU32(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
    }
    const uint32_t r = shiftedValue(kind, v, count);
    fastWriteOperand(m, 32, address, r);
    if (status == INTERPRETER_CONTINUE && count != 0)
        storeShiftFlags(kind, v, r, count, 32);
    return true;
}

// 0F B6, B7 (zero-extending) and BE, BF (sign-extending) a byte or a 16-bit word to a register.
bool X86Interpreter::fastTwoByteExtend(uint8_t second)
{
    const bool word = (second & 1) != 0, signExtend = (second & 8) != 0;
    const uint8_t m = fastCodeByte();
    uint32_t value;
    if ((m >> 6) == 3) {
        value = word ? fastRegister(m & 7) & 0xFFFFu : fastRegister8(m & 7);
    } else {
        const uint32_t address = fastMemoryAddress(m);
        value = word ? readSubjectU16(address) : readSubjectU8(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
    }
    if (signExtend)
        value = word ? uint32_t(int32_t(int16_t(value))) : uint32_t(int32_t(int8_t(value)));
    fastSetRegister((m >> 3) & 7, value);
    return true;
}

// CMOVcc from a register (the caller has checked the form).
bool X86Interpreter::fastTwoByteConditionalMove(uint8_t second)
{
    const uint8_t m = fastCodeByte();
    if (conditionHolds(second & 15))
        fastSetRegister((m >> 3) & 7, fastRegister(m & 7));
    return true;
}

// SETcc: the ModRM register field is not looked at.
bool X86Interpreter::fastTwoByteSetByte(uint8_t second)
{
    const uint8_t m = fastCodeByte();
    const uint32_t address = (m >> 6) == 3 ? 0 : fastMemoryAddress(m);
    fastWriteOperand(m, 8, address, conditionHolds(second & 15) ? 1 : 0);
    return true;
}

// 0F in 32-bit code: near Jcc, SETcc, CMOVcc from a register, MOVZX and MOVSX; every other
// two-byte form is declined after a look at its second and ModRM bytes.
bool X86Interpreter::fastTwoByte()
{
    if (entryTag & kTagCode16)
        return false;
    const uint8_t second = fastPeekByte();
    const unsigned row = second >> 4;
    const bool registerSource = (fastCode[(fastPathLength + 1) & 15] >> 6) == 3;
    const bool extend = row == 0xB && (second & 6) == 6;
    if (row != 0x8 && row != 0x9 && !extend && !(row == 0x4 && registerSource))
        return false;
    ++fastPathLength;
    switch (row) {
    case 0x4:
        return fastTwoByteConditionalMove(second);
    case 0x8: {
        const uint32_t displacement = fastCodeDword();
        const uint32_t next = pc + fastPathLength;
        fastCountAt(conditionHolds(second & 15) ? next + displacement : next);
        return true;
    }
    case 0x9:
        return fastTwoByteSetByte(second);
    default:
        return fastTwoByteExtend(second);
    }
}
