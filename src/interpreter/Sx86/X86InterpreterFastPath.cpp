// The fast path: the commonest instructions of 32-bit code carried out straight from their
// bytes, before any decode state is touched: moves, stack operations, LEA, the near calls, jumps
// and returns and a segment prefix in front of any of them. A handler that declines has changed
// nothing (it may have looked at the bytes after the opcode); the general decode then runs.
#include "interpreter/Sx86/X86InterpreterFastAccess.h"

#include "interpreter/Sx86/X86FlagRules.h"

namespace {

constexpr uint64_t kTagCodeSegment = 1ull << (kTagSegmentShift + REG_CS - REG_ES);

} // namespace

void X86Interpreter::fastEffectiveAddress(uint8_t modrmByte, uint32_t* address,
                                          uint32_t* segmentOut)
{
    unsigned modBits = modrmByte >> 6, rmBits = modrmByte & 7;
    uint32_t result;
    if (rmBits == 4) {
        uint8_t sibByte = fastCodeByte();
        unsigned scaleBits = sibByte >> 6, indexBits = (sibByte >> 3) & 7, baseBits = sibByte & 7;
        uint32_t scaled = indexBits == 4 ? 0 : fastRegister(indexBits) << scaleBits;
        uint32_t baseValue;
        if (baseBits == 5 && modBits == 0) {
            baseValue = fastCodeDword();
        } else {
            baseValue = fastRegister(baseBits);
            if (baseBits == 4 || baseBits == 5)
                *segmentOut = REG_SS;
        }
        result = baseValue + scaled;
    } else if (rmBits == 5 && modBits == 0) {
        *address = fastCodeDword();
        return;
    } else {
        result = fastRegister(rmBits);
        if (rmBits == 5)
            *segmentOut = REG_SS;
    }
    if (modBits == 1)
        result += uint32_t(int32_t(int8_t(fastCodeByte())));
    else if (modBits == 2)
        result += fastCodeDword();
    *address = result;
}

uint32_t X86Interpreter::fastMemoryAddress(uint8_t modrmByte)
{
    uint32_t address = 0, seg = REG_DS;
    fastEffectiveAddress(modrmByte, &address, &seg);
    if (fastSegment != 0)
        seg = fastSegment;
    return applySegmentBase(address, seg);
}

uint32_t X86Interpreter::fastReadOperand(uint8_t modrmByte, unsigned size, uint32_t* address)
{
    if ((modrmByte >> 6) == 3)
        return size == 8 ? fastRegister8(modrmByte & 7) : fastRegister(modrmByte & 7);
    *address = fastMemoryAddress(modrmByte);
    return size == 8 ? readSubjectU8(*address) : readSubjectU32(*address);
}

void X86Interpreter::fastWriteOperand(uint8_t modrmByte, unsigned size, uint32_t address,
                                      uint32_t value)
{
    if ((modrmByte >> 6) == 3) {
        if (size == 8)
            fastSetRegister8(modrmByte & 7, value);
        else
            fastSetRegister(modrmByte & 7, value);
    } else if (size == 8) {
        writeSubjectU8(address, uint8_t(value));
    } else {
        writeSubjectU32(address, value);
    }
}

void X86Interpreter::fastCountAt(uint32_t continuation)
{
    pc = continuation;
    countBlockEntry();
    pc = continuation - fastPathLength;
}

// 88, 89 (to the ModRM operand) and 8A, 8B (to the register).
bool X86Interpreter::fastLoad()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned size = fastOperandSize(opcode);
    const uint8_t m = fastCodeByte();
    const unsigned regBits = (m >> 3) & 7;
    uint32_t address = 0;
    const uint32_t value = fastReadOperand(m, size, &address);
    if (status != INTERPRETER_CONTINUE)
        return true;
    if (size == 8)
        fastSetRegister8(regBits, value);
    else
        fastSetRegister(regBits, value);
    return true;
}

bool X86Interpreter::fastStore()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned size = fastOperandSize(opcode);
    const uint8_t m = fastCodeByte();
    const unsigned regBits = (m >> 3) & 7;
    const uint32_t value = size == 8 ? fastRegister8(regBits) : fastRegister(regBits);
    const uint32_t address = (m >> 6) == 3 ? 0 : fastMemoryAddress(m);
    fastWriteOperand(m, size, address, value);
    return true;
}

// A0-A3: AL or EAX to or from the word at a 32-bit offset, in DS or the prefix's segment.
bool X86Interpreter::fastMoveOffset()
{
    if (entryTag & kTagCode16)
        return false;
    const unsigned size = fastOperandSize(opcode);
    const uint32_t seg = fastSegment != 0 ? uint32_t(fastSegment) : uint32_t(REG_DS);
    const uint32_t address = applySegmentBase(fastCodeDword(), seg);
    if ((opcode & 2) == 0) {
        const uint32_t value = size == 8 ? readSubjectU8(address) : readSubjectU32(address);
        if (status != INTERPRETER_CONTINUE)
            return true;
        if (size == 8)
            fastSetRegister8(0, value);
        else
            fastSetRegister(0, value);
    } else if (size == 8) {
        writeSubjectU8(address, uint8_t(fastRegister8(0)));
    } else {
        writeSubjectU32(address, fastRegister(0));
    }
    return true;
}

bool X86Interpreter::fastJumpOnCondition(unsigned cc)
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
        const uint8_t low = fastCodeByte();
        displacement = uint32_t(int32_t(int16_t(uint16_t(low | fastCodeByte() << 8))));
    } else {
        displacement = fastCodeDword();
    }
    uint32_t next = pc + fastPathLength;
    uint32_t ret = next;
    if (tag & kTagCodeSegment)
        ret -= readRegister(REG_CS_BASE);
    RegisterID sp = stackRegister();
    uint32_t stack = readRegister(sp);
    if (code16) {
        storeResult(stack - 2, ret & 0xFFFF, 16, REG_SS);
        writeRegister(sp, stack - 2, false);
    } else {
        storeResult(stack - 4, ret, 32, REG_SS);
        writeRegister(sp, stack - 4, false);
    }
    fastCountAt(next + displacement);
    return true;
}

// C3 in 32-bit code; the target is taken as it is, as the general decode takes it.
bool X86Interpreter::fastReturn()
{
    if (entryTag & kTagCode16)
        return false;
    const RegisterID sp = stackRegister();
    const uint32_t stack = readRegister(sp);
    const uint32_t target = readFromAddress(0, 32, stack, REG_SS);
    if (status != INTERPRETER_CONTINUE)
        return true;
    writeRegister(sp, stack + 4, false);
    fastCountAt(target);
    return true;
}

// The register is in the opcode's low bits; the operand is 32 bits whatever the stack's size.
bool X86Interpreter::fastPush()
{
    if (entryTag & kTagCode16)
        return false;
    RegisterID sp = stackRegister();
    uint32_t stack = readRegister(sp);
    // PUSH ESP stores the value from before the push.
    storeResult(stack - 4, fastRegister(opcode), 32, REG_SS);
    if (status == INTERPRETER_CONTINUE)
        writeRegister(sp, stack - 4, false);
    return true;
}

// 68 (a 32-bit immediate) and 6A (a sign-extended byte).
bool X86Interpreter::fastPushImmediate()
{
    if (entryTag & kTagCode16)
        return false;
    const uint32_t value =
        opcode == 0x6A ? uint32_t(int32_t(int8_t(fastCodeByte()))) : fastCodeDword();
    const RegisterID sp = stackRegister();
    const uint32_t stack = readRegister(sp);
    storeResult(stack - 4, value, 32, REG_SS);
    if (status == INTERPRETER_CONTINUE)
        writeRegister(sp, stack - 4, false);
    return true;
}

bool X86Interpreter::fastPop()
{
    if (entryTag & kTagCode16)
        return false;
    RegisterID sp = stackRegister();
    uint32_t stack = readRegister(sp);
    uint32_t value = readFromAddress(0, 32, stack, REG_SS);
    if (status != INTERPRETER_CONTINUE)
        return true;
    // POP ESP: the popped value wins over the raised stack pointer.
    writeRegister(sp, stack + 4, false);
    writeRegister(RegisterID(opcode & 7), value, true);
    return true;
}

bool X86Interpreter::fastMoveImmediateToRegister()
{
    if (entryTag & kTagCode16)
        return false;
    fastSetRegister(opcode, fastCodeDword());
    return true;
}

// C6 /0 and C7 /0 only: the other ModRM register fields are #UD, XABORT or XBEGIN.
bool X86Interpreter::fastMoveImmediate()
{
    if ((entryTag & kTagCode16) || ((fastPeekByte() >> 3) & 7) != 0)
        return false;
    const unsigned size = fastOperandSize(opcode);
    const uint8_t m = fastCodeByte();
    // The immediate follows the address's SIB byte and displacement.
    const uint32_t address = (m >> 6) == 3 ? 0 : fastMemoryAddress(m);
    const uint32_t value = size == 8 ? fastCodeByte() : fastCodeDword();
    fastWriteOperand(m, size, address, value);
    return true;
}

// LEA takes the offset alone: no segment base, no access. A register operand is #UD.
bool X86Interpreter::fastLoadAddress()
{
    if ((entryTag & kTagCode16) || (fastPeekByte() >> 6) == 3)
        return false;
    uint8_t m = fastCodeByte();
    uint32_t address = 0, seg = REG_DS;
    fastEffectiveAddress(m, &address, &seg);
    fastSetRegister((m >> 3) & 7, address);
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

// FF /0 and /1 (INC, DEC), /2 (CALL), /4 (JMP) and /6 (PUSH) of a 32-bit operand; the far
// forms and /7 go to the general decode, as does code in a segment with a base.
bool X86Interpreter::fastGroupFive()
{
    const unsigned op = (fastPeekByte() >> 3) & 7;
    if ((entryTag & kTagCode16) || (tag & kTagCodeSegment) || op == 3 || op == 5 || op == 7)
        return false;
    const uint8_t m = fastCodeByte();
    uint32_t address = 0;
    const uint32_t value = fastReadOperand(m, 32, &address);
    if (status != INTERPRETER_CONTINUE)
        return true;
    if (op <= 1) {
        fastIncrementDecrement(op, value, m, address);
        return true;
    }
    if (op == 4) {
        fastCountAt(value);
        return true;
    }
    // CALL pushes the next instruction's address, PUSH the operand (read before ESP moves).
    const RegisterID sp = stackRegister();
    const uint32_t stack = readRegister(sp);
    storeResult(stack - 4, op == 2 ? pc + fastPathLength : value, 32, REG_SS);
    if (status != INTERPRETER_CONTINUE)
        return true;
    writeRegister(sp, stack - 4, false);
    if (op == 2)
        fastCountAt(value);
    return true;
}

// 26, 2E, 36, 3E, 64 and 65 in front of an instruction the fast path carries out: its memory
// operand goes through that segment (the stack's own accesses stay in SS, LEA takes no base).
bool X86Interpreter::fastSegmentPrefix()
{
    const uint8_t next = fastCode[fastPathLength & 15];
    const FastPathHandler inner = fastPathTable[next];
    if (inner == nullptr || inner == &X86Interpreter::fastSegmentPrefix)
        return false;
    const uint8_t prefix = opcode;
    uint8_t seg;
    switch (prefix) {
    case 0x26: seg = REG_ES; break;
    case 0x2E: seg = REG_CS; break;
    case 0x36: seg = REG_SS; break;
    case 0x3E: seg = REG_DS; break;
    case 0x64: seg = REG_FS; break;
    default: seg = REG_GS; break;
    }
    opcode = next;
    ++fastPathLength;
    fastSegment = seg;
    const bool done = (this->*inner)();
    fastSegment = 0;
    if (!done) {
        opcode = prefix;
        return false;
    }
    tag &= ~kTagNotInterpreted2; // as the general decode's prefix does
    return true;
}

bool X86Interpreter::fastNop()
{
    return true;
}

template <unsigned CC>
bool X86Interpreter::fastConditionalJump()
{
    return fastJumpOnCondition(CC);
}

namespace {

using I = X86Interpreter;

std::array<I::FastPathHandler, 256> makeFastPathTable()
{
    std::array<I::FastPathHandler, 256> table{};
    const I::FastPathHandler jumps[16] = {
        &I::fastConditionalJump<0>,  &I::fastConditionalJump<1>,  &I::fastConditionalJump<2>,
        &I::fastConditionalJump<3>,  &I::fastConditionalJump<4>,  &I::fastConditionalJump<5>,
        &I::fastConditionalJump<6>,  &I::fastConditionalJump<7>,  &I::fastConditionalJump<8>,
        &I::fastConditionalJump<9>,  &I::fastConditionalJump<10>, &I::fastConditionalJump<11>,
        &I::fastConditionalJump<12>, &I::fastConditionalJump<13>, &I::fastConditionalJump<14>,
        &I::fastConditionalJump<15>};
    for (unsigned cc = 0; cc < 16; ++cc)
        table[0x70 + cc] = jumps[cc];
    // ALU rows 00-3F: the four ModRM forms and the two accumulator forms of each operation.
    for (unsigned op = 0; op < 8; ++op) {
        for (unsigned form = 0; form < 4; ++form)
            table[op << 3 | form] = &I::fastArithmetic;
        table[op << 3 | 4] = &I::fastArithmeticAccumulator;
        table[op << 3 | 5] = &I::fastArithmeticAccumulator;
    }
    for (unsigned prefix : {0x26u, 0x2Eu, 0x36u, 0x3Eu, 0x64u, 0x65u})
        table[prefix] = &I::fastSegmentPrefix;
    for (unsigned r = 0; r < 8; ++r) {
        table[0x40 + r] = &I::fastIncrementDecrementRegister;
        table[0x48 + r] = &I::fastIncrementDecrementRegister;
        table[0x50 + r] = &I::fastPush;
        table[0x58 + r] = &I::fastPop;
        table[0xB8 + r] = &I::fastMoveImmediateToRegister;
    }
    table[0x0F] = &I::fastTwoByte;
    table[0x68] = &I::fastPushImmediate;
    table[0x6A] = &I::fastPushImmediate;
    for (unsigned b : {0x80u, 0x81u, 0x83u})
        table[b] = &I::fastArithmeticImmediate;
    table[0x84] = &I::fastTest;
    table[0x85] = &I::fastTest;
    table[0x88] = &I::fastStore;
    table[0x89] = &I::fastStore;
    table[0x8A] = &I::fastLoad;
    table[0x8B] = &I::fastLoad;
    table[0x8D] = &I::fastLoadAddress;
    table[0x90] = &I::fastNop;
    for (unsigned b = 0xA0; b <= 0xA3; ++b)
        table[b] = &I::fastMoveOffset;
    table[0xA8] = &I::fastTestImmediate;
    table[0xA9] = &I::fastTestImmediate;
    table[0xC1] = &I::fastShift;
    table[0xC3] = &I::fastReturn;
    table[0xC6] = &I::fastMoveImmediate;
    table[0xC7] = &I::fastMoveImmediate;
    table[0xD1] = &I::fastShift;
    table[0xD3] = &I::fastShift;
    table[0xE8] = &I::fastCall;
    table[0xE9] = &I::fastJump;
    table[0xEB] = &I::fastJump;
    table[0xF6] = &I::fastTestImmediate;
    table[0xF7] = &I::fastTestImmediate;
    table[0xFF] = &I::fastGroupFive;
    return table;
}

} // namespace

const std::array<I::FastPathHandler, 256> X86Interpreter::fastPathTable = makeFastPathTable();
