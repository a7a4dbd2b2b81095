// x87 operations on doubles in host floating registers: constants, integer conversions,
// rounding to an integer, and the control word's rounding mode.
#ifndef HELIART_CODEGENERATOR_TPPC_X87DOUBLENODES_H
#define HELIART_CODEGENERATOR_TPPC_X87DOUBLENODES_H

#include "codeGenerator/Tppc/NodeEmission.h"
#include "codeGenerator/common/StatementShapes.h"

HELIART_VALUE_NODE(X86FldConstExpr, ZeroOpFloatExpr)
HELIART_VALUE_NODE(X86Fild64Expr, OneOpFloatExpr)
HELIART_VALUE_NODE(X86Fild32Expr, OneOpFloatExpr)
// The first of a split integer conversion (FILD of 16 or 32 bits): the integer sign-extended to
// 64 bits into its state slot, or (slot 32) through the staging doubleword into the node's
// floating register.
HELIART_VALUE_NODE(StageIntegerBitsExpr, OneOpFloatExpr)
HELIART_VALUE_NODE(X86Fist32Expr, OneOpIntegerExpr)
HELIART_VALUE_NODE(X86FrndintExpr, OneOpFloatExpr)
HELIART_VALUE_NODE(X86FldcwExpr, OneOpOrderedIntegerExpr)
HELIART_VALUE_NODE(X86FcomExpr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(X86FstswExpr, TwoOpIntegerExpr)
HELIART_VALUE_NODE(X86FstetExpr, TwoOpIntegerExpr)

// An ordered compare's invalid flag: one fcmpo, whose NaN operand sets the host's sticky VXVC
// (read as IE with the other invalid-operation bits). It clobbers cr0 and has no value.
class X86FcomFlagExpr : public StatementExpr {
public:
    void generate() override;
};

// The doubles the constant node loads by index: +1.0, +0.0, log2(10), log2(e), pi, ln 2,
// log10(2), the default NaN, +inf, -inf; and the same bytes reversed for little-endian code.
constexpr unsigned kX87DoubleConstantCount = 10;
extern const uint64_t x87DoubleConstants[kX87DoubleConstantCount];
extern const uint64_t x87DoubleConstantsReversed[kX87DoubleConstantCount];

// The sequences behind the rounding and control-word nodes (d, x: floating registers; the
// control word's registers are integer ones).
void emitRoundToIntegerDouble(TRegID d, TRegID x);
// The same for a single: the integral value is rounded back to single format.
void emitRoundToIntegerSingle(TRegID d, TRegID x);
void emitLoadControlWord(TRegID d, TRegID controlWord);
// The compare code of a and b as the lazy EFLAGS of FCOMI read it: bit 0 CF (less or
// unordered), bit 1 PF (unordered), bit 2 ZF (equal or unordered).
void emitCompareCode(TRegID d, TRegID a, TRegID b);
// d := the host's sticky exception flags as x87 status bits (IE 0, ZE 2, OE 3, UE 4, PE 5) ORed
// with p. The FPSCR is left as it was.
void emitStatusWordFromHost(TRegID d, TRegID p);
// d := the bit pattern of floating register x, stored through the stack and read back as its
// high and low words, for the 80-bit store path.
void emitStoreThroughStack(TRegID d, TRegID x);
// reg := an address in the translator's image: an addis (and an addi) off the TOC pointer in
// r2 when it lies within 2 GB of it, else the full 64-bit constant.
void plantTranslatorAddress(TRegID reg, uint64_t address);

#endif
