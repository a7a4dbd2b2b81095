// Execution handlers of the integer arithmetic and logic instructions: ADD, SUB, AND, OR, XOR,
// INC, DEC, ADC, SBB, NOT, NEG and SALC, with the flags computed at once.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X86FlagRules.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

enum TwoOp : uint8_t { OP_ADD, OP_SUB, OP_AND, OP_OR, OP_XOR, OP_INC, OP_DEC };

constexpr uint8_t kFlagsIncrement = 7;
constexpr uint8_t kFlagsDecrement = 8;

uint32_t signExtendFrom(uint32_t value, unsigned size)
{
    if (size >= 32)
        return value;
    uint32_t signBit = 1u << (size - 1);
    value &= (signBit << 1) - 1;
    return (value ^ signBit) - signBit;
}

X86AtomicOperation atomicFormOf(uint8_t op)
{
    switch (op) {
    case OP_ADD:
    case OP_INC: return X86_ATOMIC_ADD;
    case OP_SUB:
    case OP_DEC: return X86_ATOMIC_SUB;
    case OP_AND: return X86_ATOMIC_AND;
    case OP_OR: return X86_ATOMIC_OR;
    default: return X86_ATOMIC_XOR;
    }
}

} // namespace

// Straight into the flag slots: most instructions end here.
uint32_t X86Interpreter::carryFlag()
{
    return loadRegisterSlot(owner->registerBlock, REG_CF) & 1;
}

bool X86Interpreter::lockedMemoryDestination() const
{
    return lockPrefix && operands[0].kind == OPERAND_ADDRESS;
}

uint32_t X86Interpreter::atomicOnOperand0(X86AtomicOperation operation, uint32_t value,
                                          uint32_t* old)
{
    *old = 0;
    return performAtomicOperation(operation, applyOperandSegment(0), old, value);
}

void X86Interpreter::decodeTwoOpArithmetic(uint8_t op)
{
    if (op > OP_DEC) {
        reportAlarm("decodeTwoOpArithmetic invalid parameter %d (opcode 0x%x modrm 0x%x)\n", op,
                    opcode);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    uint32_t b = getOperand(1, 0);
    uint32_t a, r;
    if (lockedMemoryDestination()) {
        r = atomicOnOperand0(atomicFormOf(op), b, &a);
    } else {
        // x86 refuses LOCK on a register destination read from memory (#UD).
        if (lockPrefix && operands[1].kind == OPERAND_ADDRESS && op <= OP_XOR)
            illegalInstruction();
        a = getOperand(0, 0);
        switch (op) {
        case OP_ADD:
        case OP_INC: r = a + b; break;
        case OP_SUB:
        case OP_DEC: r = a - b; break;
        case OP_AND: r = a & b; break;
        case OP_OR: r = a | b; break;
        default: r = a ^ b; break;
        }
        writeResult(r, 0, false);
    }
    if (status != INTERPRETER_CONTINUE)
        return;
    unsigned size = operands[0].size;
    X86FlagValues f;
    if (op == OP_ADD || op == OP_INC)
        f = X86FlagRules::addition(a, b, r, size);
    else if (op == OP_SUB || op == OP_DEC)
        f = X86FlagRules::subtraction(a, b, r, size);
    else
        f = X86FlagRules::logic(r, size);
    if (flagsKind == kFlagsIncrement || flagsKind == kFlagsDecrement)
        f.cf = uint8_t(carryFlag()); // INC and DEC keep CF
    storeFlags(f);
}

// ADC and SBB. The source is taken sign-extended from the operation's size, so that an all-ones
// source plus the carry reads as the wrap it is at every size.
void X86Interpreter::decodeCarryArithmetic(uint8_t op)
{
    if (op > 1)
        return;
    unsigned size = operands[0].size;
    uint32_t c = carryFlag();
    uint32_t b = signExtendFrom(getOperand(1, 1), size);
    uint32_t b1 = b + c;
    uint32_t a, r;
    if (lockedMemoryDestination()) {
        r = atomicOnOperand0(op == 0 ? X86_ATOMIC_ADD : X86_ATOMIC_SUB, b1, &a);
    } else {
        a = getOperand(0, 1);
        r = op == 0 ? a + b1 : a - b1;
        writeResult(r, 0, false);
    }
    if (status != INTERPRETER_CONTINUE)
        return;
    storeFlags(op == 0 ? X86FlagRules::additionWithCarry(a, b, c, r, size)
                       : X86FlagRules::subtractionWithBorrow(a, b, c, r, size));
}

void X86Interpreter::decodeOneOpArithmetic(uint8_t p)
{
    if (p > 1) {
        reportAlarm("decodeOneOpArithmetic invalid parameter %d (opcode 0x%x modrm 0x%x)\n", p,
                    opcode);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    uint32_t v, r;
    if (lockedMemoryDestination()) {
        r = atomicOnOperand0(p == 0 ? X86_ATOMIC_NOT : X86_ATOMIC_NEG, 0, &v);
    } else {
        v = getOperand(0, 0);
        r = p == 0 ? ~v : 0 - v;
        writeResult(r, 0, false);
    }
    if (p == 1 && status == INTERPRETER_CONTINUE) {
        unsigned size = operands[0].size;
        // The atomic form gives the full 32-bit word; NEG's flags look at the operand's bits.
        if (size < 32) {
            v &= (1u << size) - 1;
            r = 0 - v;
        }
        storeFlags(X86FlagRules::negation(v, r, size));
    }
}

// XLAT: AL := the byte at EBX (BX with a 16-bit address size) + AL, in DS or the override.
void X86Interpreter::decodeTableLookup(uint8_t)
{
    uint32_t base = addressSize == 16 ? readRegister(REG_BX) : readRegister(REG_EBX);
    uint32_t address = applySegmentBase(base + (readRegister(REG_AL) & 0xFF), segment);
    uint8_t value = readSubjectU8(address);
    if (status != INTERPRETER_CONTINUE)
        return;
    writeRegister(REG_AL, value, false);
}

// LAHF: AH := SF ZF 0 AF 0 PF 1 CF.
void X86Interpreter::decodeFlagsToAh(uint8_t)
{
    writeRegister(REG_AH, (packEflags() & 0xD5) | 0x02, false);
}

void X86Interpreter::decodeSetALFromCarry(uint8_t)
{
    writeRegister(REG_AL, carryFlag() ? 0xFF : 0, false);
}
