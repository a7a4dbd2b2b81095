// The ASCII and decimal adjusts: AAA, AAS, AAM, AAD, DAA and DAS. AAM and AAD write AH before
// AL, so a rebuild on the lazy operands ends with AL's value as the result.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DivideBlockRule.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRContext.h"

namespace {

constexpr unsigned kZeroExtension = 2;

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }
Expression* C(uint32_t v) { return B().makeConstant(v); }

// AF, or a low digit above 9.
Expression* lowDigitAdjust(Expression* value, X86FlagManagement* flags)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* above9 = b.makeLessThan(kUnsigned, C(9), b.makeAndImmediate(kPlainBits, value, 15));
    return b.makeOr(kPlainBits, flags->getFlag(X86_FLAG_AF), above9);
}

// AX := (AX +/- 0x106 when adjusting) AND 0xFF0F.
void decodeAsciiAdjust(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* ax = c.operandValues.getOperand(in, 0, kZeroExtension);
    Expression* step = b.makeMultiplyImmediate(kPlainBits, lowDigitAdjust(ax, flags), 0x106);
    Expression* adjusted = in.subOperation ? b.makeSubtract(kPlainBits, ax, step) : b.makeAdd(kPlainBits, ax, step);
    c.operandValues.setResult(in, b.makeAndImmediate(kPlainBits, adjusted, 0xFF0F), 0);
}

// AH := AL / base, AL := AL modulo base. A base of 0 divides by zero, which the divide's own
// check raises at this instruction: the divide is then held in the block's memory order (it
// raises even when nothing reads AH), and the remainder is taken from it, so that AX keeps its
// value until the check.
void decodeAsciiAdjustMultiply(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    X86OperandValues& values = c.operandValues;
    Expression* base = values.getOperand(in, 1, kZeroExtension);
    // A rebuild on the lazy operands (for the flags) belongs to a later instruction.
    bool rebuild = in.operands[0].kind == X86O_LAZY;
    bool raises = base->isConstant() && base->constantValue() == 0 && !rebuild;
    if (raises && divideEndsBlockBefore(c))
        return;
    Expression* al = values.getOperand(in, 0, kZeroExtension);
    Expression* quotient = b.makeDivide(kSigned, al, base);
    if (raises) {
        c.lazyState.noteMemoryAccess();
        in.restartAtInstruction = 1;
        IRContext* ir = b.irContext;
        if (ir && quotient->is(ExpressionType::Divide) && !quotient->hasFlag(NodeFlag::OrderedMemory))
            ir->appendLoadStore(quotient);
    }
    values.setResult(in, quotient, 2);
    values.setResult(in, b.makeSubtract(kPlainBits, al, b.makeMultiply(kPlainBits, quotient, base)), 0);
}

// AL := AL + AH * base, AH := 0.
void decodeAsciiAdjustDivide(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    X86OperandValues& values = c.operandValues;
    Expression* al = values.getOperand(in, 0, kZeroExtension);
    Expression* base = values.getOperand(in, 1, kZeroExtension);
    Expression* ah = values.getOperand(in, 2, kZeroExtension);
    values.setResult(in, C(0), 2);
    values.setResult(in, b.makeAdd(kPlainBits, al, b.makeMultiply(kPlainBits, ah, base)), 0);
}

void decodeDecimalAdjust(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    GenericExpressionInterfaceIRMkI& b = B();
    bool subtract = in.subOperation != 0;
    Expression* al = c.operandValues.getOperand(in, 0, kZeroExtension);
    Expression* adjustLow = lowDigitAdjust(al, flags);
    Expression* low = b.makeMultiplyImmediate(kPlainBits, adjustLow, 6);
    Expression* t = subtract ? b.makeSubtract(kPlainBits, al, low) : b.makeAdd(kPlainBits, al, low);
    Expression* adjustHigh;
    if (subtract) {
        adjustHigh = b.makeLessThan(kUnsigned, C(0x99), al);
    } else {
        Expression* carryOut = b.makeAnd(kPlainBits, b.makeShiftRightImmediate(kUnsigned, t, 8), adjustLow);
        Expression* highAbove9 = b.makeLessThan(kUnsigned, C(0x90), b.makeAndImmediate(kPlainBits, t, 0xF0));
        adjustHigh = b.makeOr(kPlainBits, carryOut, highAbove9);
    }
    adjustHigh = b.makeOr(kPlainBits, flags->getFlag(X86_FLAG_CF), adjustHigh);
    Expression* high = b.makeMultiplyImmediate(kPlainBits, adjustHigh, 0x60);
    Expression* result = subtract ? b.makeSubtract(kPlainBits, t, high) : b.makeAdd(kPlainBits, t, high);
    c.operandValues.setResult(in, result, 0);
}

} // namespace

void addDecimalAdjustOperations(X86OperationTable& table)
{
    table.slots[X86I_AAA_AAS] = decodeAsciiAdjust;
    table.slots[X86I_AAM] = decodeAsciiAdjustMultiply;
    table.slots[X86I_AAD] = decodeAsciiAdjustDivide;
    table.slots[X86I_DAA_DAS] = decodeDecimalAdjust;
}
