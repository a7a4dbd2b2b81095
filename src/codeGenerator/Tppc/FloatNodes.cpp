// Floating arithmetic nodes. The arithmetic forms (not fabs, fneg, fmr, which leave the FPSCR
// alone) mark the block as one that uses the floating-point unit.
#include "codeGenerator/Tppc/FloatNodes.h"

#include "codeGenerator/Tppc/PpcRegisters.h"
#include "codeGenerator/Tppc/SharedNaNTest.h"
#include "codeGenerator/Tppc/SubjectMemoryNodes.h"
#include "irConstructor/common/ExpressionType.h"

using namespace nodeEmission;

namespace {

Fpr fD(const ShapedExpression& n) { return Fpr(n.ownTarget); }
Fpr fA(const AbstractOperation& n) { return Fpr(n.targetRegisters[0]); }
Fpr fB(const AbstractOperation& n) { return Fpr(n.targetRegisters[1]); }
bool isSingle(const AbstractOperation& n) { return n.destinationType == kSingleFloat; }

// An arithmetic instruction: the FPSCR it changes belongs to the block from then on.
void emitArithmetic(uint32_t word)
{
    emitter().setFloatingPointUsed();
    emit(word);
}

// The double arithmetic of the subject's x87. An invalid operation (0/0, inf - inf, 0 * inf,
// the root of a negative number) gives the host's default NaN, which is positive; the x87
// gives its indefinite, the same NaN negative. A NaN result with no NaN operand is such a
// fresh one and takes the sign; a NaN operand comes through as on the x87 (made quiet, its
// sign kept). Operations in a row share the test (SharedNaNTest). Where no invalid operation
// can happen the test is left out (freshNaNPossible false): the result is then a NaN only when
// an operand is one.
void emitDoubleArithmetic(uint32_t word, Fpr d, Fpr a, Fpr b, bool twoOperands, bool freshNaNPossible = true)
{
    SharedNaNTest::emit(DoubleOperation{word, d.n, a.n, twoOperands ? b.n : a.n, freshNaNPossible});
}

// Operand i is a 16- or 32-bit integer made double (FILD): finite, of magnitude at most 2^31.
bool isSmallInteger(const AbstractOperation& n, uint32_t i)
{
    return i < n.operandCount && n.operands[i] != nullptr &&
           n.operands[i]->expressionType == ExpressionType::FpLoadFormat261;
}

// Both operands are one value: x + x and x * x can make no fresh NaN (inf + inf, inf * inf and
// 0 * 0 are no invalid operations).
bool sameOperands(const AbstractOperation& n)
{
    return n.operandCount >= 2 && n.operands[0] != nullptr && n.operands[0] == n.operands[1];
}

// Operand 0 is not below zero unless it is a NaN: a square or an absolute value, whose root is
// no invalid operation.
bool notNegative(const AbstractOperation& n)
{
    const AbstractOperation* x = n.operandCount >= 1 ? n.operands[0] : nullptr;
    if (x == nullptr)
        return false;
    if (x->expressionType == ExpressionType::FloatAbsolute)
        return true;
    return x->expressionType == ExpressionType::FloatMultiply && sameOperands(*x);
}

} // namespace

// inf - inf is the sum's only invalid case: a finite operand rules it out.
void FloatAddByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fadds(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic(P::fadd(fD(n), fA(n), fB(n)), fD(n), fA(n), fB(n), true,
                             !isSmallInteger(n, 0) && !isSmallInteger(n, 1) && !sameOperands(n));
}

void FloatSubByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fsubs(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic(P::fsub(fD(n), fA(n), fB(n)), fD(n), fA(n), fB(n), true,
                             !isSmallInteger(n, 0) && !isSmallInteger(n, 1));
}

// 0 * inf is the product's only invalid case; two small integers' product is finite.
void FloatMulByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fmuls(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic(P::fmul(fD(n), fA(n), fB(n)), fD(n), fA(n), fB(n), true,
                             (!isSmallInteger(n, 0) || !isSmallInteger(n, 1)) && !sameOperands(n));
}

void FloatDivByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fdivs(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic(P::fdiv(fD(n), fA(n), fB(n)), fD(n), fA(n), fB(n), true);
}

void FloatSqrtByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fsqrts(fD(n), fA(n)));
    else
        emitDoubleArithmetic(P::fsqrt(fD(n), fA(n)), fD(n), fA(n), fA(n), false, !notNegative(n));
}

void FloatAbsExpr::emit(ShapedExpression& n) { nodeEmission::emit(P::fabs(fD(n), fA(n))); }
void FloatNegExpr::emit(ShapedExpression& n) { nodeEmission::emit(P::fneg(fD(n), fA(n))); }
void FloatRoundToSingleExpr::emit(ShapedExpression& n) { emitArithmetic(P::frsp(fD(n), fA(n))); }

void FloatMoveExpr::emit(ShapedExpression& n)
{
    if (fD(n).n != fA(n).n)
        nodeEmission::emit(P::fmr(fD(n), fA(n)));
}

void StateSlotFloatExpr::emit(ShapedExpression& n)
{
    const uint32_t slot = n.operands[0]->targetSelector;
    if (slot == kFloatRegisterSlot) {
        FloatMoveExpr::emit(n);
        return;
    }
    // The slot was written by a store just before: the branch keeps the load from reading it
    // back in the same dispatch group.
    const int32_t offset = int32_t(8 * slot) - 256;
    const stagingSeparation::StagedBytes bytes{ppcreg::kRegisterBlock, offset, isSingle(n) ? 4u : 8u};
    emitter().plantFixedBranchSite(&bytes);
    const RaOrZero block = Gpr(ppcreg::kRegisterBlock);
    nodeEmission::emit(isSingle(n) ? P::lfs(fD(n), offset, block) : P::lfd(fD(n), offset, block));
}
