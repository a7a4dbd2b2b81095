// The fast path: conditional short jumps, 32-bit register and memory moves (GS loads too),
// MOVZX, TEST, the near relative call and jumps, the near return, PUSH and POP of a register,
// PUSH of an immediate, immediate moves, LEA and 32-bit ADD, OR, ADC, SBB, AND, SUB, XOR and
// CMP carried out straight from their bytes, before any decode state is touched. A handler that declines has
// changed nothing (it may have looked at the ModRM byte).
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/Sx86/X86InterpreterFastOperands.h"

#include "interpreter/Sx86/X86FlagRules.h"

namespace {


} // namespace

void X86Interpreter::fastCountAt(uint32_t continuation)
{
    pc = continuation;
    countBlockEntry();
    pc = continuation - fastPathLength;
}

bool X86Interpreter::fastLoad()
{
    if (entryTag & kTagCode16)
        return false;
    uint8_t m = fastCodeByte();
    unsigned regBits = (m >> 3) & 7;
    if ((m >> 6) == 3)
        fastSetRegister(regBits, fastRegister(m & 7));
    else
        fastSetRegister(regBits, fastReadSubjectU32(fastMemoryAddress(m)));
    return true;
}

bool X86Interpreter::fastStore()
{
    if (entryTag & kTagCode16)
        return false;
    uint8_t m = fastCodeByte();
    unsigned regBits = (m >> 3) & 7;
    if ((m >> 6) == 3)
        fastSetRegister(m & 7, fastRegister(regBits));
    else
        fastWriteSubjectU32(fastMemoryAddress(m), fastRegister(regBits));
    return true;
}

bool X86Interpreter::fastTest()
{
    if (entryTag & kTagCode16)
        return false;
    uint8_t m = fastCodeByte();
    uint32_t other = (m >> 6) == 3 ? fastRegister(m & 7) : fastReadSubjectU32(fastMemoryAddress(m));
    storeFlags(X86FlagRules::logic(fastRegister((m >> 3) & 7) & other, 32));
    return true;
}

// Inline in each fastConditionalJump, where the condition is a constant.
__attribute__((always_inline)) inline bool X86Interpreter::fastJumpOnCondition(unsigned cc)
{
    uint32_t displacement = uint32_t(int32_t(int8_t(fastCodeByte())));
    uint32_t next = pc + fastPathLength;
    fastCountAt(conditionHolds(cc) ? next + displacement : next);
    return true;
}

bool X86Interpreter::fastCall()
{
    bool code16 = (entryTag & kTagCode16) != 0;
    uint32_t displacement;
    if (code16) {
        displacement = uint32_t(int32_t(int16_t(fastCodeLoad16(fastCodeAddress(1, 2)))));
        fastPathLength = 3;
    } else {
        displacement = fastCodeDword();
    }
    uint32_t next = pc + fastPathLength;
    uint32_t ret = next;
    if (tag & kTagCodeSegment)
        ret -= readRegister(REG_CS_BASE);
    const uint32_t top = fastStackTop(code16 ? 2 : 4);
    if (code16)
        storeResult(top, ret & 0xFFFF, 16, REG_SS);
    else
        fastStoreStack(top, ret);
    if (status != INTERPRETER_CONTINUE)
        return true;
    fastSetStackPointer(top);
    fastCountAt(next + displacement);
    return true;
}

// 68 and 6A: a word, or a byte sign-extended, pushed as 32 bits. A 16-bit stack (SP wraps) is
// declined.
bool X86Interpreter::fastPushImmediate()
{
    if ((entryTag & kTagCode16) || (tag & kTagStack16))
        return false;
    const uint32_t value =
        opcode == 0x6A ? uint32_t(int32_t(int8_t(fastCodeByte()))) : fastCodeDword();
    const uint32_t stack = fastRegister(REG_ESP);
    fastStoreStack(stack - 4, value);
    if (status == INTERPRETER_CONTINUE)
        fastSetRegister(REG_ESP, stack - 4);
    return true;
}

// The register is in the opcode's low bits; the operand is 32 bits whatever the stack's size.
bool X86Interpreter::fastPush()
{
    if (entryTag & kTagCode16)
        return false;
    const uint32_t top = fastStackTop(4);
    // PUSH ESP stores the value from before the push.
    fastStoreStack(top, fastRegister(opcode));
    if (status == INTERPRETER_CONTINUE)
        fastSetStackPointer(top);
    return true;
}

bool X86Interpreter::fastPop()
{
    if (entryTag & kTagCode16)
        return false;
    const uint32_t stack = fastStackPointer();
    const uint32_t value = fastLoadStack(stack);
    if (status != INTERPRETER_CONTINUE)
        return true;
    // POP ESP: the popped value wins over the raised stack pointer.
    fastSetStackPointer(stack + 4);
    fastSetRegister(opcode, value);
    return true;
}

bool X86Interpreter::fastMoveImmediateToRegister()
{
    if (entryTag & kTagCode16)
        return false;
    fastSetRegister(opcode, fastCodeDword());
    return true;
}

// C7 /0 only: the other ModRM register fields are #UD or XBEGIN.
bool X86Interpreter::fastMoveImmediate()
{
    if ((entryTag & kTagCode16) || ((fastCodeByteAt(1) >> 3) & 7) != 0)
        return false;
    uint8_t m = fastCodeByte();
    if ((m >> 6) == 3) {
        fastSetRegister(m & 7, fastCodeDword());
        return true;
    }
    // The immediate follows the address's SIB byte and displacement.
    uint32_t address = fastMemoryAddress(m);
    fastWriteSubjectU32(address, fastCodeDword());
    return true;
}

// LEA takes the offset alone: no segment base, no access. A register operand is #UD.
bool X86Interpreter::fastLoadAddress()
{
    if ((entryTag & kTagCode16) || (fastCodeByteAt(1) >> 6) == 3)
        return false;
    uint8_t m = fastCodeByte();
    bool stack = false;
    fastSetRegister((m >> 3) & 7, fastEffectiveAddress(m, &stack));
    return true;
}

namespace {

// The operation numbers of the ALU opcodes' bits 3-5 and of group 1's ModRM register field.
enum FastAluOperation : unsigned { kAluAdd = 0, kAluAdc = 2, kAluSbb = 3, kAluSub = 5, kAluCmp = 7 };

} // namespace

// ADC and SBB of words (the general decode's flag rules take the operands of a narrower one
// sign-extended).
void X86Interpreter::fastFinishCarryArithmetic(unsigned op, uint32_t a, uint32_t b,
                                               const FastRm& destination)
{
    const uint32_t carry = carryFlag();
    const uint32_t r = op == kAluAdc ? a + (b + carry) : a - (b + carry);
    fastWrite(destination, 32, r);
    if (status != INTERPRETER_CONTINUE)
        return;
    storeFlags(op == kAluAdc ? X86FlagRules::additionWithCarry(a, b, carry, r, 32)
                             : X86FlagRules::subtractionWithBorrow(a, b, carry, r, 32));
}

// Sizes 8 and 32.
void X86Interpreter::fastFinishArithmetic(unsigned op, uint32_t a, uint32_t b,
                                          const FastRm& destination, unsigned size)
{
    if (op == kAluAdc || op == kAluSbb) {
        fastFinishCarryArithmetic(op, a, b, destination);
        return;
    }
    uint32_t r;
    switch (op) {
    case kAluAdd: r = a + b; break;
    case 1: r = a | b; break;
    case 4: r = a & b; break;
    case kAluSub:
    case kAluCmp: r = a - b; break;
    default: r = a ^ b; break;
    }
    if (op != kAluCmp)
        fastWrite(destination, size, r);
    if (status != INTERPRETER_CONTINUE)
        return;
    if (op == kAluAdd)
        storeFlags(X86FlagRules::addition(a, b, r, size));
    else if (op == kAluSub || op == kAluCmp)
        storeFlags(X86FlagRules::subtraction(a, b, r, size));
    else
        storeFlags(X86FlagRules::logic(r, size));
}

// 01, 03, 09, 0B, 11, 13, 19, 1B, 21, 23, 29, 2B, 31, 33, 39, 3B: bit 1 set, the register is
// the destination.
bool X86Interpreter::fastArithmetic()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned op = (opcode >> 3) & 7;
    const bool toRegister = (opcode & 2) != 0;
    uint8_t m = fastCodeByte();
    const unsigned regBits = (m >> 3) & 7;
    const bool memory = (m >> 6) != 3;
    uint32_t address = 0, operand;
    if (memory) {
        address = fastMemoryAddress(m);
        operand = fastReadSubjectU32(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
    } else {
        operand = fastRegister(m & 7);
    }
    if (toRegister)
        fastFinishArithmetic(op, fastRegister(regBits), operand, FastRm{false, regBits}, 32);
    else
        fastFinishArithmetic(op, operand, fastRegister(regBits),
                             FastRm{memory, memory ? address : uint32_t(m & 7)}, 32);
    return true;
}

// 81 (a 32-bit immediate) and 83 (a sign-extended byte): group 1 on a 32-bit register or word.
bool X86Interpreter::fastArithmeticImmediate()
{
    const unsigned op = (fastCodeByteAt(1) >> 3) & 7;
    if (entryTag & kTagCode16)
        return false;
    uint8_t m = fastCodeByte();
    const bool memory = (m >> 6) != 3;
    // The immediate follows the address's SIB byte and displacement.
    const uint32_t address = memory ? fastMemoryAddress(m) : 0;
    const uint32_t immediate =
        opcode == 0x83 ? uint32_t(int32_t(int8_t(fastCodeByte()))) : fastCodeDword();
    uint32_t operand;
    if (memory) {
        operand = fastReadSubjectU32(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
    } else {
        operand = fastRegister(m & 7);
    }
    fastFinishArithmetic(op, operand, immediate, FastRm{memory, memory ? address : uint32_t(m & 7)},
                         32);
    return true;
}

// 65 8B and 65 A1: 32-bit loads through GS, the segment of the thread's own data.
bool X86Interpreter::fastGsLoad()
{
    const uint8_t second = fastCodeByteAt(1);
    if ((entryTag & kTagCode16) || (second != 0x8B && second != 0xA1))
        return false;
    fastPathLength = 2;
    unsigned destination = 0; // A1 loads EAX
    uint32_t offset;
    if (second == 0xA1) {
        offset = fastCodeDword();
    } else {
        const uint8_t m = fastCodeByte();
        destination = (m >> 3) & 7;
        if ((m >> 6) == 3) {
            fastSetRegister(destination, fastRegister(m & 7));
            return true;
        }
        bool stack = false;
        offset = fastEffectiveAddress(m, &stack);
    }
    const uint32_t value = fastReadSubjectU32(applySegmentBase(offset, REG_GS));
    if (status == INTERPRETER_CONTINUE)
        fastSetRegister(destination, value);
    return true;
}

// C3 with 32-bit code and stack (a 16-bit stack wraps SP: the general decode).
bool X86Interpreter::fastReturn()
{
    if ((entryTag & kTagCode16) || (tag & kTagStack16))
        return false;
    const uint32_t stack = readRegister(REG_ESP);
    const uint32_t target = fastLoadStack(stack);
    if (status != INTERPRETER_CONTINUE)
        return true;
    fastSetRegister(REG_ESP, stack + 4);
    fastCountAt(target);
    return true;
}

// EB and E9 in 32-bit code (16-bit code wraps the target to 16 bits: the general decode).
bool X86Interpreter::fastJump()
{
    if (entryTag & kTagCode16)
        return false;
    const uint32_t displacement =
        opcode == 0xEB ? uint32_t(int32_t(int8_t(fastCodeByte()))) : fastCodeDword();
    fastCountAt(pc + fastPathLength + displacement);
    return true;
}

// 0F B6 and 0F B7 to a 32-bit register: the byte registers are AL-BL then AH-BH.
bool X86Interpreter::fastMoveZeroExtended(bool word)
{
    fastPathLength = 2;
    const uint8_t m = fastCodeByte();
    uint32_t value;
    if ((m >> 6) != 3) {
        const uint32_t address = fastMemoryAddress(m);
        value = word ? fastReadSubjectU16(address) : fastReadSubjectU8(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
    } else if (word) {
        value = fastRegister(m & 7) & 0xFFFF;
    } else {
        value = (fastRegister(m & 3) >> ((m & 4) ? 8 : 0)) & 0xFF;
    }
    fastSetRegister((m >> 3) & 7, value);
    return true;
}

// 0F 80-8F with a 32-bit displacement, CMOVcc, SETcc, MOVZX and MOVSX; every other two-byte
// opcode is declined.
bool X86Interpreter::fastTwoByte()
{
    const uint8_t second = fastCodeByteAt(1);
    if (entryTag & kTagCode16)
        return false;
    switch (second & 0xF0) {
    case 0x40: return fastConditionalMove(second);
    case 0x90: return fastSetOnCondition(second);
    case 0xB0:
        if (second == 0xB6 || second == 0xB7)
            return fastMoveZeroExtended(second == 0xB7);
        if (second == 0xBE || second == 0xBF)
            return fastMoveSignExtended(second == 0xBF);
        return false;
    case 0x80: break;
    default: return false;
    }
    fastPathLength = 2;
    const uint32_t displacement = fastCodeDword();
    const uint32_t next = pc + fastPathLength;
    fastCountAt(conditionHolds(second & 15) ? next + displacement : next);
    return true;
}

template <unsigned CC>
bool X86Interpreter::fastConditionalJump()
{
    return fastJumpOnCondition(CC);
}

namespace {

using I = X86Interpreter;

// The table's entry for a member handler: a direct call to it.
template <bool (I::*Handler)()>
bool fastEntry(I& interpreter)
{
    return (interpreter.*Handler)();
}

template <unsigned... CC>
void fillConditionalJumps(std::array<I::FastPathHandler, 256>& table)
{
    ((table[0x70 + CC] = &fastEntry<&I::fastConditionalJump<CC>>), ...);
}

std::array<I::FastPathHandler, 256> makeFastPathTable()
{
    std::array<I::FastPathHandler, 256> table{};
    fillConditionalJumps<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(table);
    for (unsigned r = 0; r < 8; ++r) {
        table[0x40 + r] = &fastEntry<&I::fastIncrementRegister>;
        table[0x48 + r] = &fastEntry<&I::fastIncrementRegister>;
        table[0x50 + r] = &fastEntry<&I::fastPush>;
        table[0x58 + r] = &fastEntry<&I::fastPop>;
        table[0xB8 + r] = &fastEntry<&I::fastMoveImmediateToRegister>;
    }
    for (unsigned op = 0; op < 8; ++op) {
        table[op << 3 | 1] = &fastEntry<&I::fastArithmetic>;
        table[op << 3 | 3] = &fastEntry<&I::fastArithmetic>;
        table[op << 3 | 5] = &fastEntry<&I::fastAccumulatorImmediate>;
        // ADC and SBB of bytes are left to the general decode.
        if (op != kAluAdc && op != kAluSbb) {
            table[op << 3 | 0] = &fastEntry<&I::fastByteArithmetic>;
            table[op << 3 | 2] = &fastEntry<&I::fastByteArithmetic>;
            table[op << 3 | 4] = &fastEntry<&I::fastAccumulatorImmediate>;
        }
    }
    for (unsigned r = 1; r < 8; ++r)
        table[0x90 + r] = &fastEntry<&I::fastExchange>;
    table[0x68] = &fastEntry<&I::fastPushImmediate>;
    table[0x87] = &fastEntry<&I::fastExchange>;
    table[0x90] = &fastEntry<&I::fastNop>;
    table[0x0F] = &fastEntry<&I::fastTwoByte>;
    table[0x65] = &fastEntry<&I::fastGsLoad>;
    table[0x6A] = &fastEntry<&I::fastPushImmediate>;
    table[0x80] = &fastEntry<&I::fastByteArithmeticImmediate>;
    table[0x81] = &fastEntry<&I::fastArithmeticImmediate>;
    table[0x83] = &fastEntry<&I::fastArithmeticImmediate>;
    table[0x84] = &fastEntry<&I::fastByteTest>;
    table[0x85] = &fastEntry<&I::fastTest>;
    table[0x88] = &fastEntry<&I::fastByteMove>;
    table[0x89] = &fastEntry<&I::fastStore>;
    table[0x8A] = &fastEntry<&I::fastByteMove>;
    table[0x8B] = &fastEntry<&I::fastLoad>;
    table[0x8D] = &fastEntry<&I::fastLoadAddress>;
    table[0xA8] = &fastEntry<&I::fastTestAccumulator>;
    table[0xA9] = &fastEntry<&I::fastTestAccumulator>;
    table[0xC1] = &fastEntry<&I::fastShift>;
    table[0xC3] = &fastEntry<&I::fastReturn>;
    table[0xC6] = &fastEntry<&I::fastByteMoveImmediate>;
    table[0xC7] = &fastEntry<&I::fastMoveImmediate>;
    table[0xD1] = &fastEntry<&I::fastShift>;
    table[0xE8] = &fastEntry<&I::fastCall>;
    table[0xE9] = &fastEntry<&I::fastJump>;
    table[0xEB] = &fastEntry<&I::fastJump>;
    table[0xF6] = &fastEntry<&I::fastTestImmediate>;
    table[0xF7] = &fastEntry<&I::fastTestImmediate>;
    table[0xFF] = &fastEntry<&I::fastGroup5>;
    return table;
}

} // namespace

const std::array<I::FastPathHandler, 256> X86Interpreter::fastPathTable = makeFastPathTable();
