// Shifts, rotates (through the carry as well) and the double shifts. Each rebuilds its result
// from the operands alone, so the flag manager can run it again on the lazy operands.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/common/GenericExpressionInterface.h"

namespace {

// Extension codes for getOperand: 0 leaves the bits above the operand as they come, 1 fills them
// with its sign, 2 clears them. Each handler picks the one its shift direction needs.
constexpr unsigned kNoExtension = 0, kSignExtension = 1, kZeroExtension = 2;

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// x86 masks a shift count to five bits whatever the operand size.
Expression* shiftCount(X86IRConstructor& c, X86Instruction& in, unsigned extension)
{
    // SHL AL by 9 keeps the count 9 and empties the byte, while a count of 33 becomes 1. The mask
    // keeps five low bits, so the extension chosen for the count can't change the outcome.
    return B().makeAndImmediate(kPlainBits, c.operandValues.getOperand(in, 1, extension), 31);
}

void decodeShiftLeft(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // No extension is needed: a left shift only moves bits up, so whatever lies above the operand
    // can't reach the bits of the result.
    Expression* value = c.operandValues.getOperand(in, 0, kNoExtension);
    Expression* count = shiftCount(c, in, kZeroExtension);
    c.operandValues.setResult(in, B().makeShiftLeft(kPlainBits, value, count), 0);
}

void decodeShiftRight(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // A right shift brings upper bits down into the result, so they must be cleared first. With
    // EAX = 0x0180, SHR AL by 1 has to give 0x40; unextended, 0x180 >> 1 would leave 0xC0 in the
    // low byte.
    Expression* value = c.operandValues.getOperand(in, 0, kZeroExtension);
    Expression* count = shiftCount(c, in, kZeroExtension);
    c.operandValues.setResult(in, B().makeShiftRight(kUnsigned, value, count), 0);
}

void decodeShiftArithmeticRight(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // The copies of the sign above the operand are what the shift moves in. AL = 0x80 becomes
    // 0xFFFFFF80, and SAR by 9 then yields 0xFF in the low byte, even though the count exceeds the
    // operand's size.
    Expression* value = c.operandValues.getOperand(in, 0, kSignExtension);
    Expression* count = shiftCount(c, in, kSignExtension);
    c.operandValues.setResult(in, B().makeShiftRight(kSigned, value, count), 0);
}

// ROL and ROR turn within the operand size: the count is masked to it.
void rotate(X86IRConstructor& c, X86Instruction& in, bool left)
{
    unsigned size = in.operands[0].size;
    Expression* value = c.operandValues.getOperand(in, 0, kZeroExtension);
    // The mask works because the size is a power of two: ROL AL by 9 turns by 9 & 7 = 1. The
    // five-bit mask isn't needed as well, since 7, 15 and 31 all lie within it.
    Expression* count = B().makeAndImmediate(kPlainBits, c.operandValues.getOperand(in, 1, kZeroExtension), size - 1);
    Expression* result = left ? c.buildRotateLeft(value, count, size) : c.buildRotateRight(value, count, size);
    c.operandValues.setResult(in, result, 0);
}

void decodeRotateLeft(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { rotate(c, in, true); }
void decodeRotateRight(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { rotate(c, in, false); }

// RCL and RCR rotate size + 1 bits: the operand and CF above it.
void rotateThroughCarry(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags, bool left)
{
    unsigned size = in.operands[0].size;
    Expression* value = c.operandValues.getOperand(in, 0, kZeroExtension);
    // The count is handed on as read. The cycle is size + 1 bits long, 9 for a byte, and no AND
    // mask can reduce a count modulo 9.
    Expression* count = c.operandValues.getOperand(in, 1, kZeroExtension);
    // CF is an input of the rotation, which is why these two handlers use the flag manager's
    // parameter that the others leave unnamed.
    Expression* carry = flags->getFlag(X86_FLAG_CF);
    Expression* result = left ? c.buildRotateCarryLeft(value, count, carry, size)
                              : c.buildRotateCarryRight(value, count, carry, size);
    c.operandValues.setResult(in, result, 0);
}

void decodeRotateCarryLeft(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    rotateThroughCarry(c, in, flags, true);
}

void decodeRotateCarryRight(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    rotateThroughCarry(c, in, flags, false);
}

// Destination (operand 0), count (operand 1) and source (operand 2).
void doubleShift(X86IRConstructor& c, X86Instruction& in, bool left)
{
    X86OperandValues& values = c.operandValues;
    Expression* destination = values.getOperand(in, 0, kZeroExtension);
    Expression* count = values.getOperand(in, 1, kZeroExtension);
    Expression* source = values.getOperand(in, 2, kZeroExtension);
    unsigned size = in.operands[2].size;
    // The builders take the source before the count, the reverse of the instruction's operand
    // order.
    Expression* result = left ? c.buildShiftLeftDouble(destination, source, count, size)
                              : c.buildShiftRightDouble(destination, source, count, size);
    values.setResult(in, result, 0);
}

void decodeShiftLeftDouble(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { doubleShift(c, in, true); }
void decodeShiftRightDouble(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { doubleShift(c, in, false); }

} // namespace

void addShiftOperations(X86OperationTable& table)
{
    // All handlers share one signature, so a slot can be called without knowing which instruction
    // it serves.
    table.slots[X86I_SHL] = decodeShiftLeft;
    table.slots[X86I_SHR] = decodeShiftRight;
    table.slots[X86I_SAR] = decodeShiftArithmeticRight;
    table.slots[X86I_ROL] = decodeRotateLeft;
    table.slots[X86I_ROR] = decodeRotateRight;
    table.slots[X86I_RCL] = decodeRotateCarryLeft;
    table.slots[X86I_RCR] = decodeRotateCarryRight;
    table.slots[X86I_SHLD] = decodeShiftLeftDouble;
    table.slots[X86I_SHRD] = decodeShiftRightDouble;
}
