// Per-instruction operand expressions and values: effective addresses from ModRM/SIB,
// immediates, jump targets, and reads and writes by operand kind.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86OPERANDVALUES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86OPERANDVALUES_H

#include "irConstructor/Sx86/X86Instruction.h"

class Expression;
class X86LazyState;

class X86OperandValues {
public:
    explicit X86OperandValues(X86LazyState* state) : state_(state) {}

    // A new instruction: no cached values, DS the current segment.
    void reset();
    // Fills the expression slots of the decoded instruction's operands (and may make SS the
    // current segment).
    void buildOperandExpressions(const X86Instruction& in);

    Expression* buildEffectiveAddress(const X86Instruction& in);
    Expression* buildSibAddress(const X86Instruction& in);
    Expression* build16BitEffectiveAddress(const X86Instruction& in);

    Expression* getOperand(const X86Instruction& in, int i, unsigned extension);
    void setResult(const X86Instruction& in, Expression* value, int i);
    // Replaces the cached value of operand i: the flags are then recorded from it.
    void setOperandValue(int i, Expression* value) { values_[i] = value; }
    // Floating and 64-bit MMX operands.
    Expression* getOperandFloatValue(const X86Instruction& in, int i);
    // The same for an operand of FADD, FSUB, FSUBR, FMUL, FDIV or FDIVR (see loadFP).
    Expression* getArithmeticOperandValue(const X86Instruction& in, int i);
    void setResultFloat(const X86Instruction& in, int i, Expression* value);
    Expression* getOperandMMX64(const X86Instruction& in, int i);
    void setResultMMX64(const X86Instruction& in, int i, Expression* value);
    // The memory address of operand i plus its segment base.
    Expression* operandAddress(const X86Instruction& in, int i);
    Expression* getOperandExpression(int i) const { return expressions_[i]; }
    void setOperandExpression(int i, Expression* address) { expressions_[i] = address; }

    uint32_t currentSegment = 36; // DS
    Expression* lazyResult = nullptr;
    uint8_t floatingRead = 0;
    uint8_t floatingRegister = 0;

private:
    Expression* stringAddress(const X86Instruction& in, bool destination);
    Expression* relativeTarget(const X86Instruction& in);
    bool isRelativeJump(const X86Instruction& in) const;

    X86LazyState* state_;
    Expression* expressions_[3] = {nullptr, nullptr, nullptr};
    Expression* values_[3] = {nullptr, nullptr, nullptr};
};

#endif
