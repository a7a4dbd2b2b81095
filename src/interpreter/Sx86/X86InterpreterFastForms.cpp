// More fast-path forms, for the opcodes start-up code most often sent to the general decode:
// the byte forms of the ALU, TEST and MOV opcodes, the accumulator immediates, group 1 on a
// byte, TEST of an immediate, the shifts and rotates by an immediate or by one, INC and DEC, the
// indirect CALL, JMP and PUSH, CMOVcc, SETcc, MOVSX, NOP and XCHG between registers. As in the
// other fast forms, 16-bit code and forms that differ from the common one are declined before
// anything changes.
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/Sx86/X86InterpreterFastOperands.h"

#include "interpreter/Sx86/X86FlagRules.h"

namespace {

// The operation numbers of the ALU opcodes' bits 3-5 and of group 1's ModRM register field.
enum FastAluOperation : unsigned { kAluAdc = 2, kAluSbb = 3 };

// Group 3's and group 5's ModRM register fields that the fast path carries out.
constexpr unsigned kGroup3Test = 0;
constexpr unsigned kGroup5Increment = 0, kGroup5Decrement = 1, kGroup5Call = 2,
                   kGroup5Jump = 4, kGroup5Push = 6;

} // namespace

// 00, 02, 08, 0A, 20, 22, 28, 2A, 30, 32, 38, 3A: the ALU opcodes on bytes.
bool X86Interpreter::fastByteArithmetic()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned op = (opcode >> 3) & 7;
    const uint8_t m = fastCodeByte();
    const unsigned regBits = (m >> 3) & 7;
    const FastRm operand = fastRm(m);
    const uint32_t value = fastRead(operand, 8);
    if (status != INTERPRETER_CONTINUE)
        return true;
    if (opcode & 2)
        fastFinishArithmetic(op, fastByteRegister(regBits), value, FastRm{false, regBits}, 8);
    else
        fastFinishArithmetic(op, value, fastByteRegister(regBits), operand, 8);
    return true;
}

// 04/05, 0C/0D, 24/25, 2C/2D, 34/35, 3C/3D: AL with a byte, EAX with a word; 15 and 1D, ADC and
// SBB of EAX.
bool X86Interpreter::fastAccumulatorImmediate()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned size = (opcode & 1) ? 32 : 8;
    const uint32_t immediate = size == 8 ? fastCodeByte() : fastCodeDword();
    const FastRm accumulator{false, 0};
    fastFinishArithmetic((opcode >> 3) & 7, fastRead(accumulator, size), immediate, accumulator,
                         size);
    return true;
}

// 80: group 1 on a byte with a byte immediate. ADC and SBB are left to the general decode.
bool X86Interpreter::fastByteArithmeticImmediate()
{
    const unsigned op = (fastCodeByteAt(1) >> 3) & 7;
    if ((entryTag & kTagCode16) || op == kAluAdc || op == kAluSbb)
        return false;
    const FastRm operand = fastRm(fastCodeByte());
    // The immediate follows the address's SIB byte and displacement.
    const uint32_t immediate = fastCodeByte();
    const uint32_t value = fastRead(operand, 8);
    if (status != INTERPRETER_CONTINUE)
        return true;
    fastFinishArithmetic(op, value, immediate, operand, 8);
    return true;
}

// 84: TEST of a byte with a byte register.
bool X86Interpreter::fastByteTest()
{
    if (entryTag & kTagCode16)
        return false;
    const uint8_t m = fastCodeByte();
    const uint32_t value = fastRead(fastRm(m), 8);
    if (status == INTERPRETER_CONTINUE)
        storeFlags(X86FlagRules::logic(fastByteRegister((m >> 3) & 7) & value, 8));
    return true;
}

// A8 and A9: TEST of AL or EAX with an immediate.
bool X86Interpreter::fastTestAccumulator()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned size = opcode == 0xA9 ? 32 : 8;
    const uint32_t immediate = size == 8 ? fastCodeByte() : fastCodeDword();
    storeFlags(X86FlagRules::logic(fastRead(FastRm{false, 0}, size) & immediate, size));
    return true;
}

// F6 /0 and F7 /0: TEST of a byte or word with an immediate; the rest of group 3 declines.
bool X86Interpreter::fastTestImmediate()
{
    if ((entryTag & kTagCode16) || ((fastCodeByteAt(1) >> 3) & 7) != kGroup3Test)
        return false;
    const unsigned size = opcode == 0xF7 ? 32 : 8;
    const FastRm operand = fastRm(fastCodeByte());
    const uint32_t immediate = size == 8 ? fastCodeByte() : fastCodeDword();
    const uint32_t value = fastRead(operand, size);
    if (status == INTERPRETER_CONTINUE)
        storeFlags(X86FlagRules::logic(value & immediate, size));
    return true;
}

// 88 and 8A: byte moves between a register and a register or memory.
bool X86Interpreter::fastByteMove()
{
    if (entryTag & kTagCode16)
        return false;
    const uint8_t m = fastCodeByte();
    const unsigned regBits = (m >> 3) & 7;
    const FastRm operand = fastRm(m);
    if (opcode == 0x88) {
        fastWrite(operand, 8, fastByteRegister(regBits));
        return true;
    }
    const uint32_t value = fastRead(operand, 8);
    if (status == INTERPRETER_CONTINUE)
        fastSetRegisterOfSize(regBits, 8, value);
    return true;
}

// C6 /0: a byte immediate to a byte; the other ModRM register fields are #UD or XABORT.
bool X86Interpreter::fastByteMoveImmediate()
{
    if ((entryTag & kTagCode16) || ((fastCodeByteAt(1) >> 3) & 7) != 0)
        return false;
    const FastRm operand = fastRm(fastCodeByte());
    fastWrite(operand, 8, fastCodeByte());
    return true;
}

// C1 and D1: ROL, ROR, SHL, SHR and SAR of a word by an immediate or by one, with the general
// decode's result and flag rules. RCL, RCR and the SAL alias (/6) decline.
bool X86Interpreter::fastShift()
{
    const unsigned kind = (fastCodeByteAt(1) >> 3) & 7;
    if ((entryTag & kTagCode16) || kind == 2 || kind == 3 || kind == 6)
        return false;
    const FastRm operand = fastRm(fastCodeByte());
    const unsigned count = (opcode == 0xC1 ? fastCodeByte() : 1u) & 31;
    const uint32_t value = fastRead(operand, 32);
    if (status != INTERPRETER_CONTINUE)
        return true;
    const uint32_t result = shiftResult(kind, value, count, 32);
    fastWrite(operand, 32, result);
    setShiftFlags(kind, value, count, 32, result);
    return true;
}

// INC and DEC keep CF.
void X86Interpreter::fastIncrement(const FastRm& operand, bool decrement)
{
    const uint32_t value = fastRead(operand, 32);
    if (status != INTERPRETER_CONTINUE)
        return;
    const uint32_t result = decrement ? value - 1 : value + 1;
    fastWrite(operand, 32, result);
    if (status != INTERPRETER_CONTINUE)
        return;
    X86FlagValues f = decrement ? X86FlagRules::subtraction(value, 1, result, 32)
                                : X86FlagRules::addition(value, 1, result, 32);
    f.cf = uint8_t(carryFlag());
    storeFlags(f);
}

// 40-4F: INC and DEC of a register.
bool X86Interpreter::fastIncrementRegister()
{
    if (entryTag & kTagCode16)
        return false;
    fastIncrement(FastRm{false, uint32_t(opcode & 7)}, (opcode & 8) != 0);
    return true;
}

// FF /0, /1, /2, /4, /6: INC, DEC, the near indirect CALL and JMP, and PUSH of a word. Far
// forms and /7 decline, and so does a 16-bit stack (SP wraps) for CALL and PUSH.
bool X86Interpreter::fastGroup5()
{
    const unsigned kind = (fastCodeByteAt(1) >> 3) & 7;
    if ((entryTag & kTagCode16) || kind == 3 || kind == 5 || kind == 7 ||
        ((kind == kGroup5Call || kind == kGroup5Push) && (tag & kTagStack16)))
        return false;
    const FastRm operand = fastRm(fastCodeByte());
    if (kind == kGroup5Increment || kind == kGroup5Decrement) {
        fastIncrement(operand, kind == kGroup5Decrement);
        return true;
    }
    // The operand is read with ESP as it was before a push.
    const uint32_t value = fastRead(operand, 32);
    if (status != INTERPRETER_CONTINUE)
        return true;
    if (kind == kGroup5Jump) {
        fastCountAt(value);
        return true;
    }
    const uint32_t stack = fastRegister(REG_ESP);
    fastStoreStack(stack - 4, kind == kGroup5Call ? pc + fastPathLength : value);
    if (status != INTERPRETER_CONTINUE)
        return true;
    fastSetRegister(REG_ESP, stack - 4);
    if (kind == kGroup5Call)
        fastCountAt(value);
    return true;
}

// 0F 40-4F: the source is read whether or not the condition holds, as x86 reads it.
bool X86Interpreter::fastConditionalMove(uint8_t second)
{
    fastPathLength = 2;
    const uint8_t m = fastCodeByte();
    const uint32_t value = fastRead(fastRm(m), 32);
    if (status == INTERPRETER_CONTINUE && conditionHolds(second & 15))
        fastSetRegister((m >> 3) & 7, value);
    return true;
}

// 0F 90-9F: the byte operand becomes 1 or 0; the ModRM register field plays no part.
bool X86Interpreter::fastSetOnCondition(uint8_t second)
{
    fastPathLength = 2;
    const FastRm operand = fastRm(fastCodeByte());
    fastWrite(operand, 8, conditionHolds(second & 15) ? 1 : 0);
    return true;
}

// 0F BE and 0F BF to a 32-bit register.
bool X86Interpreter::fastMoveSignExtended(bool word)
{
    fastPathLength = 2;
    const uint8_t m = fastCodeByte();
    const FastRm operand = fastRm(m);
    uint32_t value;
    if (word)
        value = operand.memory ? fastReadSubjectU16(operand.place) : fastRegister(operand.place);
    else
        value = fastRead(operand, 8);
    if (status != INTERPRETER_CONTINUE)
        return true;
    value = word ? uint32_t(int32_t(int16_t(value))) : uint32_t(int32_t(int8_t(value)));
    fastSetRegister((m >> 3) & 7, value);
    return true;
}

// 90: NOP (XCHG EAX, EAX).
bool X86Interpreter::fastNop()
{
    return true;
}

// 91-97 and 87 between registers: the operands swap. XCHG with memory is locked whatever its
// prefixes and is left to the general decode.
bool X86Interpreter::fastExchange()
{
    if (entryTag & kTagCode16)
        return false;
    unsigned first = 0, second = opcode & 7;
    if (opcode == 0x87) {
        const uint8_t m = fastCodeByteAt(1);
        if ((m >> 6) != 3)
            return false;
        fastPathLength = 2;
        first = (m >> 3) & 7;
        second = m & 7;
    }
    const uint32_t value = fastRegister(first);
    fastSetRegister(first, fastRegister(second));
    fastSetRegister(second, value);
    return true;
}
