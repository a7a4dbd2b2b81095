// Floating arithmetic nodes. The arithmetic forms (not fabs, fneg, fmr, which leave the FPSCR
// alone) mark the block as one that uses the floating-point unit.
#include "codeGenerator/Tppc/FloatNodes.h"

#include "codeGenerator/Tppc/PpcRegisters.h"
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

} // namespace

void FloatAddByPrecisionExpr::emit(ShapedExpression& n)
{
    emitArithmetic(isSingle(n) ? P::fadds(fD(n), fA(n), fB(n)) : P::fadd(fD(n), fA(n), fB(n)));
}

void FloatSubByPrecisionExpr::emit(ShapedExpression& n)
{
    emitArithmetic(isSingle(n) ? P::fsubs(fD(n), fA(n), fB(n)) : P::fsub(fD(n), fA(n), fB(n)));
}

void FloatMulByPrecisionExpr::emit(ShapedExpression& n)
{
    emitArithmetic(isSingle(n) ? P::fmuls(fD(n), fA(n), fB(n)) : P::fmul(fD(n), fA(n), fB(n)));
}

void FloatDivByPrecisionExpr::emit(ShapedExpression& n)
{
    emitArithmetic(isSingle(n) ? P::fdivs(fD(n), fA(n), fB(n)) : P::fdiv(fD(n), fA(n), fB(n)));
}

void FloatSqrtByPrecisionExpr::emit(ShapedExpression& n)
{
    emitArithmetic(isSingle(n) ? P::fsqrts(fD(n), fA(n)) : P::fsqrt(fD(n), fA(n)));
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
    emitter().plantFixedBranchSite();
    const int32_t offset = int32_t(8 * slot) - 256;
    const RaOrZero block = Gpr(ppcreg::kRegisterBlock);
    nodeEmission::emit(isSingle(n) ? P::lfs(fD(n), offset, block) : P::lfd(fD(n), offset, block));
}
