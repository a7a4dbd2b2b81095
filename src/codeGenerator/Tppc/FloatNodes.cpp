// Floating arithmetic nodes. The arithmetic forms (not fabs, fneg, fmr, which leave the FPSCR
// alone) mark the block as one that uses the floating-point unit.
#include "codeGenerator/Tppc/FloatNodes.h"

#include "codeGenerator/Tppc/DoubleNodeClasses.h"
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
// sign kept), and of two the fix picks the x87's. Operations in a row share the test (SharedNaNTest). Where the operands' classes
// rule out every invalid case the test is left out: the result is then a NaN only when an
// operand is one. An operand proven no NaN needs no copy kept for the test.
using DoubleForm = uint32_t (*)(Fpr d, Fpr a, Fpr b);

void emitDoubleArithmetic(DoubleForm form, const ShapedExpression& n, bool twoOperands)
{
    const DoubleOutcome outcome = outcomeOfDoubleNode(n);
    const Fpr d = fD(n), a = fA(n), b = twoOperands ? fB(n) : fA(n);
    const Fpr f0(0);
    DoubleOperation op{form(d, a, b), d.n, a.n, b.n, outcome.freshNaNPossible, true, true, 0};
    op.aMayBeNaN = classOfDoubleNode(n.operandCount >= 1 ? n.operands[0] : nullptr).mayBeNaN();
    op.bMayBeNaN = twoOperands ? classOfDoubleNode(n.operandCount >= 2 ? n.operands[1] : nullptr).mayBeNaN()
                               : op.aMayBeNaN;
    // Two NaN operands: the host returns the first, the x87 picks by its own rule.
    if (twoOperands && a.n != b.n && op.aMayBeNaN && op.bMayBeNaN)
        op.mayNeedFix = true;
    if (twoOperands)
        op.memoryOperand = n.hasFlag(NodeFlag::X87MemoryOperand) ? 1 : n.hasFlag(NodeFlag::X87MemoryOperand + 1) ? 2 : 0;
    if (d.n == a.n || d.n == b.n)
        op.wordFromCopy = form(d, a.n == d.n ? f0 : a, b.n == d.n ? f0 : b);
    SharedNaNTest::emit(op);
}

} // namespace

void FloatAddByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fadds(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic([](Fpr d, Fpr a, Fpr b) { return P::fadd(d, a, b); }, n, true);
}

void FloatSubByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fsubs(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic([](Fpr d, Fpr a, Fpr b) { return P::fsub(d, a, b); }, n, true);
}

void FloatMulByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fmuls(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic([](Fpr d, Fpr a, Fpr b) { return P::fmul(d, a, b); }, n, true);
}

void FloatDivByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fdivs(fD(n), fA(n), fB(n)));
    else
        emitDoubleArithmetic([](Fpr d, Fpr a, Fpr b) { return P::fdiv(d, a, b); }, n, true);
}

void FloatSqrtByPrecisionExpr::emit(ShapedExpression& n)
{
    if (isSingle(n))
        emitArithmetic(P::fsqrts(fD(n), fA(n)));
    else
        emitDoubleArithmetic([](Fpr d, Fpr a, Fpr) { return P::fsqrt(d, a); }, n, false);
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
