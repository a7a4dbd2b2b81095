// Bit tests (with their locked forms on memory), bit scans, SETcc and CMOVcc.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/common/GenericExpressionInterface.h"

namespace {

constexpr unsigned kNoExtension = 0, kSignExtension = 1, kZeroExtension = 2;
enum BitTestKind : unsigned { kTest = 0, kComplement = 1, kReset = 2, kSet = 3 };

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// A register bit offset reaches any unit of memory, below the operand as well: the operand
// moves to the aligned unit that holds the bit, and the offset becomes one within that unit.
void moveToUnitHoldingBit(X86OperandValues& values, X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = B();
    uint32_t unitBytes = in.operands[0].size / 8;
    Expression* offset = values.getOperand(in, 1, kSignExtension);
    Expression* raw = values.getOperandExpression(0);
    Expression* byteOffset = b.makeShiftRightImmediate(kSigned, offset, 3);
    Expression* address = b.makeAndImmediate(kPlainBits, b.makeAdd(kPlainBits, raw, byteOffset), 0u - unitBytes);
    Expression* moved = b.makeShiftLeftImmediate(kPlainBits, b.makeSubtract(kPlainBits, address, raw), 3);
    values.setOperandExpression(0, address);
    values.setOperandValue(1, b.makeSubtract(kPlainBits, offset, moved));
}

Expression* makeAtomicBit(unsigned kind, Expression* address, Expression* mask, uint32_t sizeType)
{
    switch (kind) {
    case kComplement: return makeAtomicBitComplement(address, mask, sizeType);
    case kReset: return makeAtomicBitReset(address, mask, sizeType);
    default: return makeAtomicBitSet(address, mask, sizeType);
    }
}

void decodeBitTest(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    X86OperandValues& values = c.operandValues;
    unsigned kind = in.subOperation & 3;
    unsigned size = in.operands[0].size;
    if (in.operandIsMemory(0) && in.operandIsRegister(1))
        moveToUnitHoldingBit(values, in);
    Expression* bit = b.makeAndImmediate(kPlainBits, values.getOperand(in, 1, kSignExtension), size - 1);
    Expression* mask = b.makeShiftLeft(kPlainBits, b.makeConstant(1), bit);
    in.lockUsed = kind != kTest;
    if (in.lockPrefix && in.operandIsMemory(0) && kind != kTest) {
        c.lazyState.noteMemoryAccess();
        // Only the byte holding the bit changes: the locked update works on the aligned
        // halfword around that byte, which a host reservation always covers, whatever the
        // operand's own alignment. The old halfword and the bit's place in it feed CF.
        Expression* byteAddress = b.makeAdd(kPlainBits, values.operandAddress(in, 0),
                                            b.makeShiftRightImmediate(kUnsigned, bit, 3));
        Expression* halfword = b.makeAndImmediate(kPlainBits, byteAddress, ~1u);
        Expression* bitInHalfword = b.makeOr(kPlainBits,
                                             b.makeShiftLeftImmediate(kPlainBits, b.makeAndImmediate(kPlainBits, byteAddress, 1), 3),
                                             b.makeAndImmediate(kPlainBits, bit, 7));
        Expression* halfwordMask = b.makeShiftLeft(kPlainBits, b.makeConstant(1), bitInHalfword);
        values.setOperandValue(0, makeAtomicBit(kind, halfword, halfwordMask, kSize16));
        values.setOperandValue(1, bitInHalfword);
        return;
    }
    Expression* value = values.getOperand(in, 0, kZeroExtension);
    switch (kind) {
    case kComplement:
        values.setResult(in, b.makeXor(kPlainBits, value, mask), 0);
        break;
    case kReset:
        values.setResult(in, b.makeAnd(kPlainBits, value, b.makeNot(kPlainBits, mask)), 0);
        break;
    case kSet:
        values.setResult(in, b.makeOr(kPlainBits, value, mask), 0);
        break;
    default:
        break;
    }
}

// A zero source leaves the destination as it was.
void decodeBitScan(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    Expression* source = c.operandValues.getOperand(in, 1, kZeroExtension);
    Expression* old = c.lazyState.loadRegister(in.operands[0].reg, kNoExtension);
    Expression* index = in.subOperation ? c.buildBitScanReverse(source, old) : c.buildBitScanForward(source, old);
    c.operandValues.setResult(in, index, 0);
}

void decodeSetByte(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    c.operandValues.setResult(in, flags->buildCondition(in.subOperation & 15), 0);
}

// The destination is written whatever the condition, and a memory source is always read.
void decodeConditionalMove(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* condition = flags->buildCondition(in.subOperation & 15);
    Expression* source = c.operandValues.getOperand(in, 1, kNoExtension);
    Expression* destination = c.operandValues.getOperand(in, 0, kNoExtension);
    c.operandValues.setResult(in, B().makeSelect(condition, source, destination), 0);
}

} // namespace

void addBitOperations(X86OperationTable& table)
{
    table.slots[X86I_BIT_TEST] = decodeBitTest;
    table.slots[X86I_BIT_SCAN] = decodeBitScan;
    table.slots[X86I_SETCC] = decodeSetByte;
    table.slots[X86I_CMOVCC] = decodeConditionalMove;
}
