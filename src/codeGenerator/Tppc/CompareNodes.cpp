// Generate operations of the compares (branch-free truth values), multiply-high, divide and
// remainder nodes, and the floating compares.
#include "codeGenerator/Tppc/CompareNodes.h"

using namespace nodeEmission;

namespace {
DivideTrapQuery divideTrapQuery = nullptr;

// K: the constant in r0, li when it fits, else lis and ori.
void constantIntoR0(uint32_t v)
{
    if (fitsSigned16(v))
        emit(P::li(r0, int32_t(v)));
    else
        loadWordPair(r0, v);
}

// The EQ bit of cr0 as 0 or 1.
void equalBitOfCr0(Gpr d)
{
    emit(P::mfcr(d));
    emit(P::rlwinm(d, d, 3, 31, 31));
}

// count of leading zeros is 32 only for a zero word
void zeroWordTest(Gpr d, Gpr a)
{
    emit(P::cntlzw(d, a));
    emit(P::rlwinm(d, d, 27, 5, 31));
}

// The builder hands an unsigned compare its operands unextended only where their upper words
// are known clear: their 64-bit difference is then negative exactly when the first is below.
bool unextendedOperands(const ShapedExpression& n, uint32_t count)
{
    if (n.operandCount < count)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!n.operands[i] || n.operands[i]->expressionType == ExpressionType::SignExtendTo64)
            return false;
    return true;
}

// D := 1 when A - k is negative, for operands with a clear upper word; false where k leaves
// the immediate's range.
bool belowByDifference(ShapedExpression& n, uint32_t k)
{
    if (!unextendedOperands(n, 1) || k == 0 || k > 0x8000 || A(n).n == 0)
        return false;
    emit(P::addi(D(n), A(n), -int32_t(k)));
    emit(P::rldicl(D(n), D(n), 1, 63));
    return true;
}

// 1 when r0 is not zero: r0 - 1 carries exactly when r0 is not zero.
void nonZeroR0(Gpr d)
{
    emit(P::addic(d, r0, -1));
    emit(P::subfe(d, d, r0));
}
} // namespace

void setDivideTrapQuery(DivideTrapQuery query)
{
    divideTrapQuery = query;
}

void Eq32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::subf(D(n), A(n), B(n)));
    zeroWordTest(D(n), D(n));
}

void Eq32ImmExpr::emit(ShapedExpression& n)
{
    const uint32_t k = n.immediates[0];
    if (k == 0) {
        zeroWordTest(D(n), A(n));
        return;
    }
    if (fitsSigned16(k)) {
        nodeEmission::emit(P::cmpwi(CrField(0), A(n), int32_t(k)));
    } else {
        emitter().plantLoadImmediate(ppcreg::kScratch0, uint64_t(int64_t(int32_t(k))));
        nodeEmission::emit(P::cmplw(CrField(0), A(n), r0));
    }
    equalBitOfCr0(D(n));
}

void Ne32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::subf(r0, A(n), B(n)));
    nonZeroR0(D(n));
}

void Ne32ImmExpr::emit(ShapedExpression& n)
{
    const uint32_t k = n.immediates[0];
    if (fitsSigned16(k)) {
        nodeEmission::emit(P::subfic(r0, A(n), int32_t(k)));
    } else {
        loadWordPair(r0, k);
        nodeEmission::emit(P::subf(r0, A(n), r0));
    }
    nonZeroR0(D(n));
}

// The ordered compares work on sign-extended 64-bit operands; CA of the subtraction is the
// unsigned order, and equal sign bits make it the signed one too.
void LtUnsigned32Expr::emit(ShapedExpression& n)
{
    if (unextendedOperands(n, 2)) {
        nodeEmission::emit(P::subf(D(n), B(n), A(n)));
        nodeEmission::emit(P::rldicl(D(n), D(n), 1, 63));
        return;
    }
    nodeEmission::emit(P::subfc(D(n), B(n), A(n)));
    nodeEmission::emit(P::subfe(D(n), D(n), D(n)));
    nodeEmission::emit(P::neg(D(n), D(n)));
}

void LtSigned32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::subfc(r0, B(n), A(n)));
    nodeEmission::emit(P::eqv(D(n), B(n), A(n)));
    nodeEmission::emit(P::rlwinm(D(n), D(n), 1, 31, 31));
    nodeEmission::emit(P::addze(D(n), D(n)));
    nodeEmission::emit(P::rlwinm(D(n), D(n), 0, 31, 31));
}

void LeUnsigned32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::subfc(D(n), A(n), B(n)));
    nodeEmission::emit(P::li(D(n), -1));
    nodeEmission::emit(P::subfze(D(n), D(n)));
}

void LeSigned32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::rlwinm(r11, A(n), 1, 31, 31));
    nodeEmission::emit(P::srawi(r0, B(n), 31));
    nodeEmission::emit(P::subfc(D(n), A(n), B(n)));
    nodeEmission::emit(P::adde(D(n), r0, r11));
}

void LtUnsigned32ImmExpr::emit(ShapedExpression& n)
{
    if (belowByDifference(n, n.immediates[0]))
        return;
    constantIntoR0(n.immediates[0]);
    nodeEmission::emit(P::subfc(D(n), r0, A(n)));
    nodeEmission::emit(P::subfe(D(n), D(n), D(n)));
    nodeEmission::emit(P::neg(D(n), D(n)));
}

void LtSigned32ImmExpr::emit(ShapedExpression& n)
{
    constantIntoR0(n.immediates[0]);
    nodeEmission::emit(P::subfc(r11, r0, A(n)));
    nodeEmission::emit(P::eqv(D(n), r0, A(n)));
    nodeEmission::emit(P::rlwinm(D(n), D(n), 1, 31, 31));
    nodeEmission::emit(P::addze(D(n), D(n)));
    nodeEmission::emit(P::rlwinm(D(n), D(n), 0, 31, 31));
}

namespace {
// D := I0 - A, setting CA: subfic when I0 fits, else through r0.
void constantMinusA(ShapedExpression& n)
{
    const uint32_t k = n.immediates[0];
    if (fitsSigned16(k)) {
        emit(P::subfic(D(n), A(n), int32_t(k)));
    } else {
        loadWordPair(r0, k);
        emit(P::subfc(D(n), A(n), r0));
    }
}
} // namespace

void LeUnsigned32ImmExpr::emit(ShapedExpression& n)
{
    if (n.immediates[0] < 0x8000 && belowByDifference(n, n.immediates[0] + 1))
        return;
    constantMinusA(n);
    nodeEmission::emit(P::li(D(n), -1));
    nodeEmission::emit(P::subfze(D(n), D(n)));
}

void LeSigned32ImmExpr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::rlwinm(r11, A(n), 1, 31, 31));
    constantMinusA(n);
    // With a negative constant CA is set for every non-negative A: one is taken away.
    if (int32_t(n.immediates[0]) >= 0)
        nodeEmission::emit(P::addze(D(n), r11));
    else
        nodeEmission::emit(P::addme(D(n), r11));
}

void MulHighUnsigned32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::mulhwu(D(n), A(n), B(n))); }
void MulHighSigned32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::mulhw(D(n), A(n), B(n))); }

void plantZeroDivisorCheck(Gpr divisor)
{
    if (divideTrapQuery && !divideTrapQuery())
        return;
    BackEnd& e = emitter();
    const Tlabel divide = e.newLabel();
    emit(P::cmplwi(CrField(0), divisor, 0));
    e.addConditionalBranchFixup(e.getCurrentAddress(), divide);
    e.plantConditionWord(kBranchNotEqual, 0);
    e.plantSignalRaise(8, 0, 1); // SIGFPE, errno 0, FPE_INTDIV
    e.defineLabel(divide, 0);
}

void DivUnsigned32Expr::emit(ShapedExpression& n)
{
    plantZeroDivisorCheck(B(n));
    nodeEmission::emit(P::divwu(D(n), A(n), B(n)));
}

void DivSigned32Expr::emit(ShapedExpression& n)
{
    plantZeroDivisorCheck(B(n));
    nodeEmission::emit(P::divw(D(n), A(n), B(n)));
}

void ModUnsigned32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::divwu(r0, A(n), B(n)));
    nodeEmission::emit(P::mullw(r0, r0, B(n)));
    nodeEmission::emit(P::subf(D(n), r0, A(n)));
}

void ModSigned32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::divw(r0, A(n), B(n)));
    nodeEmission::emit(P::mullw(r0, r0, B(n)));
    nodeEmission::emit(P::subf(D(n), r0, A(n)));
}

namespace {
constexpr uint32_t kLt = P::kLt, kGt = P::kGt, kEq = P::kEq;

// Less and greater trade places when the operands do.
uint32_t swappedBit(uint32_t bit) { return bit == kLt ? kGt : bit == kGt ? kLt : bit; }

// 1 when cr0's chosen bit holds, else 0, read out of cr0 without a branch; an unordered
// compare sets none of less, greater and equal, so it leaves 0. crorA, when not negative, is
// or'ed with crorB into the equal bit, which is then the one read. An ordered compare of the
// same registers just before (the x87 compare's invalid-operation flag) has set cr0 as fcmpu
// would: its bits are read, with less and greater exchanged for swapped operands.
void floatCompare(ShapedExpression& n, int crorA, uint32_t crorB)
{
    BackEnd& e = emitter();
    bool swapped = false;
    if (!e.orderedCompareInCr0(n.targetRegisters[0], n.targetRegisters[1], &swapped))
        emit(P::fcmpu(CrField(0), Fpr(n.targetRegisters[0]), Fpr(n.targetRegisters[1])));
    if (swapped) {
        if (crorA >= 0)
            crorA = int(swappedBit(uint32_t(crorA)));
        crorB = swappedBit(crorB);
    }
    uint32_t bit = crorB;
    if (crorA >= 0) {
        emit(P::cror(kEq, uint32_t(crorA), crorB));
        bit = kEq;
    }
    emit(P::mfocrf(D(n), CrField(0)));
    emit(P::rlwinm(D(n), D(n), bit + 1, 31, 31));
}
} // namespace

void FloatLeExpr::emit(ShapedExpression& n) { floatCompare(n, int(kEq), kLt); }
void FloatLtExpr::emit(ShapedExpression& n) { floatCompare(n, -1, kLt); }
void FloatNeExpr::emit(ShapedExpression& n) { floatCompare(n, int(kLt), kGt); }
