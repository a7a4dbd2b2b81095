// x87 arithmetic, compares and the one-operand operations on ST(0).
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/Sx86/X86OperationTables.h"
#include "irConstructor/Sx86/X87Constants.h"
#include "irConstructor/Sx86/X87StackModel.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

constexpr uint8_t kPop = 0x80, kReversed = 0x40, kCompareIntoFlags = 0x17, kUnorderedCompare = 0x08;
constexpr uint8_t kCompareKind = 0x37;

// ST(0) op source or source op ST(0) by the reversed bit; the result goes to operand 0, which
// the record's operand order makes ST(0) or ST(i). DE E8+i: ST(i) := ST(i) - ST(0), then pop.
// C1 of an 80-bit result: whether it rounded up (0 after a stack underflow).
void setRoundedUp(X86IRConstructor& c, X86FlagManagement* flags, Expression* result)
{
    x87::setC1(flags, c.lazyState, 0);
    if (c.operandValues.floatingRead)
        return;
    if (flags)
        flags->setX87C1(makeX87RoundedUp(result));
    else
        c.lazyState.storeRegister(REG_FPC1, makeX87RoundedUp(result));
}

// Of two NaNs the x87 keeps the one with the larger significand, both made quiet, but a
// signalling NaN read from memory by the instruction itself gives way to the register's NaN.
// Double registers may hold signalling NaNs that the x87's would hold quiet: the code generator
// learns which operand came from memory this way. `values` are the instruction's operands' values
// in its own order.
void markMemoryOperand(const X86Instruction& in, Expression* result, Expression* const values[2])
{
    const int memory = in.operands[0].kind == X86O_MEMORY ? 0 : in.operands[1].kind == X86O_MEMORY ? 1 : -1;
    const bool arithmetic = result->is(ExpressionType::FloatAdd) || result->is(ExpressionType::FloatSubtract) ||
                            result->is(ExpressionType::FloatMultiply) || result->is(ExpressionType::FloatDivide);
    if (memory < 0 || !arithmetic || result->operandCount != 2 || result->operands[0] == result->operands[1])
        return;
    Expression* source = values[memory];
    for (unsigned k = 0; k < 2; ++k)
        if (result->operands[k] == source)
            result->setFlag(NodeFlag::X87MemoryOperand + k);
}

// An empty operand (a stack underflow) gives the indefinite, whatever the other operand holds,
// and raises nothing else.
// At 80 bits C1 tells whether the result rounded up (0 after a stack underflow).
void decodeArithmetic(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    const int reversed = (in.subOperation & kReversed) ? 1 : 0;
    Expression* a = c.operandValues.getArithmeticOperandValue(in, reversed);
    Expression* b = c.operandValues.getArithmeticOperandValue(in, 1 - reversed);
    const bool extended = (c.lazyState.word & kWordX87Extended) != 0;
    Expression* result;
    if (c.operandValues.floatingRead && extended) {
        result = makeX87Constant(kX87IndefiniteKind, x87::valueType(c.lazyState));
        x87::setC1(flags, c.lazyState, 0);
    } else {
        result = buildFromTable(wideOperationTable[in.subOperation & 3], a, b, x87::valueType(c.lazyState));
        Expression* const values[2] = {reversed ? b : a, reversed ? a : b};
        if (!extended)
            markMemoryOperand(in, result, values);
        result = c.lazyState.holdForExceptionFlags(result);
        if (extended)
            setRoundedUp(c, flags, result);
    }
    c.operandValues.setResultFloat(in, 0, result);
    if (in.subOperation & kPop)
        x87::pop(c.lazyState);
}

Expression* compareCode(X86IRConstructor& c, Expression* a, Expression* b)
{
    return (c.lazyState.word & kWordX87Extended) ? makeX87CompareExtended(a, b) : makeX87Compare(a, b);
}

// The compare itself waits in the lazy state (its lazy-flags kind keeps both operands); FCOMI
// and its relatives hand their code to the lazy EFLAGS. FCOMPP pops twice. An ordered compare
// (FCOM, FCOMI, FICOM, FTST) of a NaN is an invalid operation: on doubles the host's ordered
// compare raises it among the sticky flags, at 80 bits the code's unordered bit goes to IE. An
// unordered one is invalid for a signaling NaN (the host's compare of doubles raises it) or, at
// 80 bits, an unsupported encoding: bit 3 of the 80-bit code.
// At 80 bits a denormal single or double memory operand comes marked, and the compare raises
// the denormal flag for it only when the operands are ordered, as the x87 does.
void decodeCompare(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    const bool extended = (c.lazyState.word & kWordX87Extended) != 0;
    Expression* a = extended ? c.operandValues.getArithmeticOperandValue(in, 0) : c.operandValues.getOperandFloatValue(in, 0);
    Expression* b = extended ? c.operandValues.getArithmeticOperandValue(in, 1) : c.operandValues.getOperandFloatValue(in, 1);
    const bool ordered = !(in.subOperation & kUnorderedCompare);
    if (ordered && !extended) {
        makeX87OrderedCompareFlag(a, b);
    } else if (extended) {
        GenericExpressionInterfaceIRMkI& g = B();
        Expression* invalid = g.makeAndImmediate(kPlainBits, g.makeShiftRightImmediate(kUnsigned, compareCode(c, a, b), ordered ? 1 : 3), 1);
        c.lazyState.storeRegister(REG_FPIE, g.makeOr(kPlainBits, c.lazyState.loadRegister(REG_FPIE, 0), invalid));
    }
    if ((in.subOperation & kCompareKind) == kCompareIntoFlags) {
        Expression* code = compareCode(c, a, b);
        c.operandValues.setOperandValue(0, code);
        c.operandValues.setOperandValue(1, code);
    }
    if ((in.subOperation & (kPop | kReversed)) == (kPop | kReversed))
        x87::pop(c.lazyState);
    if (in.subOperation & kPop)
        x87::pop(c.lazyState);
}

// Of an empty ST(0) (a stack underflow, whose read gave the indefinite) the result is the
// indefinite itself, not its negation or absolute value.
void decodeChangeSign(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* v = c.operandValues.getOperandFloatValue(in, 0);
    if (!c.operandValues.floatingRead)
        v = B().makeFloatNegate(x87::valueType(c.lazyState), v);
    c.operandValues.setResultFloat(in, 0, v);
    x87::setC1(flags, c.lazyState, 0);
}

void decodeAbsolute(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* v = c.operandValues.getOperandFloatValue(in, 0);
    if (!c.operandValues.floatingRead)
        v = B().makeFloatAbsolute(x87::valueType(c.lazyState), v);
    c.operandValues.setResultFloat(in, 0, v);
    x87::setC1(flags, c.lazyState, 0);
}

// At 80 bits the root is one call-out node within the block, as the other arithmetic is; kept
// for its flags when nothing reads it.
void decodeSquareRoot(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* v = c.operandValues.getOperandFloatValue(in, 0);
    Expression* root = B().makeFloatSquareRoot(x87::valueType(c.lazyState), v);
    c.operandValues.setResultFloat(in, 0, c.lazyState.holdForExceptionFlags(root));
    if (c.lazyState.word & kWordX87Extended)
        setRoundedUp(c, flags, root);
}

// A double rounds by the host mode, which FLDCW keeps equal to the x87 rounding control, and
// the block ends after it. An 80-bit value is rounded by a call-out node that reads the
// rounding control, within the block.
void decodeRoundToInteger(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* v = c.operandValues.getOperandFloatValue(in, 0);
    const uint32_t type = x87::valueType(c.lazyState);
    Expression* rounded = makeRoundToInteger(v, type);
    c.operandValues.setResultFloat(in, 0, c.lazyState.holdForExceptionFlags(rounded));
    if (type == kDoubleFloat)
        c.context->stop = 1;
    else
        setRoundedUp(c, flags, rounded);
}

} // namespace

void addX87ArithmeticOperations(X86OperationTable& table)
{
    table.slots[X86I_X87_ARITHMETIC] = decodeArithmetic;
    table.slots[X86I_X87_COMPARE] = decodeCompare;
    table.slots[X86I_FCHS] = decodeChangeSign;
    table.slots[X86I_FABS] = decodeAbsolute;
    table.slots[X86I_FSQRT] = decodeSquareRoot;
    table.slots[X86I_FRNDINT] = decodeRoundToInteger;
}
