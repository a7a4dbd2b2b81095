// MMX in the interpreter: operand decoding of the MMX forms, moves, the bitwise operations,
// EMMS, and every other packed operation through the element table generated code's
// substitutes apply. The MMX registers are slot pairs of their own; only EMMS touches the x87
// tags, as in generated code.
#include "interpreter/Sx86/X86Interpreter.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86MmxElements.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr uint8_t kMmxOperandSize = 64;
constexpr uint8_t kShiftByImmediate = 1;
constexpr uint8_t kMoveFromMmx = 1;
constexpr uint32_t kAllTagsEmpty = 0xFFFF;

// The instruction ids of the four bitwise operations.
constexpr uint8_t kPand = 125, kPandn = 126, kPor = 136, kPxor = 158;

} // namespace

// 66, F2 or F3 before an MMX opcode makes it an SSE2 instruction, which x86 without SSE2
// refuses (#UD), as generated code does.
bool X86Interpreter::mmxOpcodePrefixed() const
{
    const bool mmxOpcode = (secondOpcode >= 0x60 && secondOpcode <= 0x7F) ||
                           (secondOpcode >= 0xD1 && secondOpcode <= 0xFE);
    return mmxOpcode && (operandSizePrefix || repeatPrefix);
}

void X86Interpreter::setMmxRegOperand(unsigned k)
{
    fetchModRM();
    setOperand(k, mmxRegisterId(reg), OPERAND_REGISTER, kMmxOperandSize);
}

void X86Interpreter::setMmxRmOperand(unsigned k)
{
    fetchModRM();
    if (mod == 3)
        setOperand(k, mmxRegisterId(rm), OPERAND_REGISTER, kMmxOperandSize);
    else
        setOperand(k, buildEffectiveAddress(), OPERAND_ADDRESS, kMmxOperandSize);
}

// Operand code 0: the MMX register is the destination; 1: it is the source.
void X86Interpreter::decodeMovd(uint8_t code)
{
    const unsigned mmx = code == 0 ? 0 : 1;
    setMmxRegOperand(mmx);
    operands[1 - mmx].size = 32;
    decodeRMOperand(1 - mmx);
}

void X86Interpreter::decodeMmx(uint8_t code)
{
    const unsigned mmx = code == 0 ? 0 : 1;
    setMmxRegOperand(mmx);
    setMmxRmOperand(1 - mmx);
}

// The shifts by an immediate name a register only: x86 raises #UD for a memory operand.
void X86Interpreter::decodeMmxGroup(uint8_t code)
{
    setMmxRmOperand(0);
    fetchImmediate8(1);
    if (status != INTERPRETER_CONTINUE)
        return;
    if (mod != 3)
        illegalInstruction();
    groupDispatch(code);
}

uint64_t X86Interpreter::readMmxOperand(unsigned k)
{
    const X86InterpreterOperand& op = operands[k];
    if (op.kind == OPERAND_REGISTER)
        return loadRegisterSlotPair(owner->registerBlock, op.value);
    return readSubjectU64(applyOperandSegment(k));
}

void X86Interpreter::writeMmxOperand(unsigned k, uint64_t value)
{
    const X86InterpreterOperand& op = operands[k];
    if (op.kind == OPERAND_REGISTER)
        storeRegisterSlotPair(owner->registerBlock, op.value, value);
    else
        writeSubjectU64(applyOperandSegment(k), value);
}

// EMMS: every x87 register empty, no integer shadows; TOP stays where it is.
void X86Interpreter::decodeEmptyMmxState(uint8_t)
{
    for (unsigned physical = 0; physical < 8; ++physical)
        setX87RegisterValid(physical, false);
    tag &= ~(0xFFull << kTagShadowShift);
    writeSlot(REG_FPTAG, kAllTagsEmpty);
    leaveExtendedPrecisionIfStackEmpty();
}

void X86Interpreter::decodeMoveQuadword(uint8_t)
{
    writeMmxOperand(0, readMmxOperand(1));
}

// MOVD into an MMX register clears its upper doubleword; out of one it takes the lower.
void X86Interpreter::decodeMoveDoubleword(uint8_t subOperation)
{
    if (subOperation == kMoveFromMmx)
        writeResult(uint32_t(readMmxOperand(1)), 0, false);
    else
        writeMmxOperand(0, getOperand(1, 0));
}

void X86Interpreter::decodePackedBitwise(uint8_t)
{
    const uint64_t a = readMmxOperand(0);
    const uint64_t b = readMmxOperand(1);
    uint64_t result = 0;
    switch (instructionId) {
    case kPand: result = a & b; break;
    case kPandn: result = ~a & b; break;
    case kPor: result = a | b; break;
    case kPxor: result = a ^ b; break;
    default: status = INTERPRETER_CANNOT_INTERPRET; return;
    }
    writeMmxOperand(0, result);
}

// The shift count by an immediate is its byte, zero-extended to the whole count.
void X86Interpreter::decodePackedOperation(uint8_t subOperation)
{
    const MmxPackedOperation* row = mmxPackedOperation(instructionId);
    if (row == nullptr) {
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    const uint64_t a = readMmxOperand(0);
    const uint64_t b = subOperation == kShiftByImmediate ? uint64_t(operands[1].value & 0xFF)
                                                         : readMmxOperand(1);
    writeMmxOperand(0, combineMmxElements(*row, a, b));
}
