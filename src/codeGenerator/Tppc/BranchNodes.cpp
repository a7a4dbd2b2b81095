// Generate operations of the branch nodes. Every compare uses cr0; constants that do not fit a
// compare go through r0.
#include "codeGenerator/Tppc/BranchNodes.h"

#include "errorManager/tamber/ErrorCatalogue.h"

using namespace nodeEmission;

namespace {
typedef BranchCompare K;
constexpr BranchCondition kEq = kBranchEqual, kNe = kBranchNotEqual, kGt = kBranchGreater,
                          kLe = kBranchLessOrEqual, kLt = kBranchLess, kGe = kBranchGreaterOrEqual;
const CrField cr0(0);

// and. and or. would set cr0 from all 64 bits, but the operands of these 32-bit conditions may
// carry an unclean upper half: the low word alone is compared with 0.
void lowWordZeroTest()
{
    emit(P::cmpwi(cr0, r0, 0));
}

// cmpwi takes a sign-extended 16-bit constant, so 0x12345 goes through r0 and a must then be
// another register. cmpw looks at the low words only, so the upper half of either side does not
// matter.
void compareSigned(Gpr a, uint32_t k)
{
    if (fitsSigned16(k)) {
        emit(P::cmpwi(cr0, a, int32_t(k)));
        return;
    }
    loadWordPair(r0, k);
    emit(P::cmpw(cr0, a, r0));
}

void compareUnsigned(Gpr a, uint32_t k)
{
    // cmplwi zero-extends its constant, so 0x8000 to 0xFFFF fit here although they are out of
    // cmpwi's range.
    if (k < 0x10000) {
        emit(P::cmplwi(cr0, a, k));
        return;
    }
    loadWordPair(r0, k);
    emit(P::cmplw(cr0, a, r0));
}

void plantCompare(AbstractOperation& n, BranchCompare compare)
{
    const uint32_t k = n.immediates[0];
    const bool isSigned = n.destinationType == kSigned;
    const Fpr fa(n.targetRegisters[0]), fb(n.targetRegisters[1]);
    switch (compare) {
    case K::AndImmediate:
        if (k < 0x10000) {
            emit(P::andiDot(r0, A(n), k)); // the mask's upper word is zero
            return;
        }
        // andi. has room for 16 mask bits only. A mask with bit 31 set, such as 0x80000000, is
        // sign-extended by lis, so the upper half of the result can be nonzero even when the low
        // word is 0.
        loadWordPair(r0, k);
        emit(P::and_(r0, A(n), r0));
        lowWordZeroTest();
        return;
    case K::AndRegisters:
        emit(P::and_(r0, A(n), B(n)));
        lowWordZeroTest();
        return;
    case K::OrRegisters:
        emit(P::or_(r0, A(n), B(n)));
        lowWordZeroTest();
        return;
    case K::ZeroTest:
        emit(P::cmpwi(cr0, A(n), 0));
        return;
    case K::EqualRegisters:
        // The rules using this compare test only equal or not equal, so a signed compare serves
        // both value types; the same goes for SignedImmediate.
        emit(P::cmpw(cr0, A(n), B(n)));
        return;
    case K::SignedImmediate:
        compareSigned(A(n), k);
        return;
    case K::OrderedImmediate:
        // The value type decides the outcome: 0xFFFFFFFF against 1 is less when signed and greater
        // when unsigned.
        if (isSigned)
            compareSigned(A(n), k);
        else
            compareUnsigned(A(n), k);
        return;
    case K::OrderedRegisters:
        emit(isSigned ? P::cmpw(cr0, A(n), B(n)) : P::cmplw(cr0, A(n), B(n)));
        return;
    case K::FloatCompare:
        emit(P::fcmpu(cr0, fa, fb));
        return;
    case K::FloatLessOrEqual:
        emit(P::fcmpu(cr0, fa, fb));
        // An unordered compare sets none of LT, GT and EQ, so a NaN leaves EQ clear and counts as
        // not less or equal. Branching on "not greater" instead would let a NaN through.
        emit(P::cror(P::kEq, P::kEq, P::kLt));
        return;
    case K::FloatNotEqual:
        emit(P::fcmpu(cr0, fa, fb));
        // EQ now means ordered and different, so a NaN operand goes the same way as equal
        // operands. The branch must therefore test EQ in this reversed sense.
        emit(P::cror(P::kEq, P::kLt, P::kGt));
        return;
    case K::BitTest: {
        // The test covers bit s and all bits above it, not one bit: A = 0x20 with s = 4 leaves 2,
        // which is nonzero. For s = 4 rlwinm rotates left by 28 and keeps bits 4 to 31; the & 31
        // turns the rotation for s = 0 from 32, which the field cannot hold, into 0. The record
        // forms set cr0 themselves.
        const uint32_t s = k & 31;
        if (isSigned)
            emit(P::srawi(r0, A(n), s, true));
        else
            emit(P::rlwinm(r0, A(n), (32 - s) & 31, s, 31, true));
        return;
    }
    }
}

void plantPlaceholder(BranchCondition condition, Tlabel label)
{
    BackEnd& e = emitter();
    // The fixup has to be recorded before the word is planted, while the current address is still
    // that of the branch. The word carries displacement 0 until the label is resolved.
    e.addConditionalBranchFixup(e.getCurrentAddress(), label);
    e.plantConditionWord(condition, 0);
}
} // namespace

void plantGroupBlockBranch(AbstractOperation& node, const BranchRule& rule, bool invert, Tlabel label)
{
    // The branch reads the cr0 left by this compare, so nothing that changes cr0 may be planted
    // between the two.
    plantCompare(node, rule.compare);
    plantPlaceholder(invert ? rule.whenTrue : rule.whenFalse, label);
}

// In each pair the second condition is the exact complement of the first, so invert sends the
// other outcome to the label. plantTwoWayExit uses the first as the way to node.successor. Go by
// the conditions, not the class name: BranchAndZeroExpr reaches that successor when A & B is
// nonzero.
const BranchRule BranchAndImmediateExpr::kRule = {K::AndImmediate, kNe, kEq};
const BranchRule BranchAndZeroExpr::kRule = {K::AndRegisters, kNe, kEq};
const BranchRule BranchIfZeroExpr::kRule = {K::ZeroTest, kEq, kNe};
const BranchRule BranchNotEqualExpr::kRule = {K::EqualRegisters, kEq, kNe};
const BranchRule FloatBranchEqualExpr::kRule = {K::FloatCompare, kEq, kNe};
const BranchRule BranchEqualImmediateExpr::kRule = {K::SignedImmediate, kEq, kNe};
const BranchRule BranchGreaterThanImmediateExpr::kRule = {K::OrderedImmediate, kGe, kLt};
const BranchRule BranchGreaterOrEqualImmediateExpr::kRule = {K::OrderedImmediate, kGt, kLe};
const BranchRule BranchLessThanExpr::kRule = {K::OrderedRegisters, kLe, kGt};
const BranchRule FloatBranchLessOrEqualExpr::kRule = {K::FloatLessOrEqual, kEq, kNe};
const BranchRule BranchLessThanImmediateExpr::kRule = {K::OrderedImmediate, kLe, kGt};
const BranchRule BranchLessOrEqualExpr::kRule = {K::OrderedRegisters, kLt, kGe};
// kGe is the negation of LT, so an unordered compare falls on the not-less side.
const BranchRule FloatBranchLessThanExpr::kRule = {K::FloatCompare, kLt, kGe};
const BranchRule FloatBranchNotEqualExpr::kRule = {K::FloatNotEqual, kEq, kNe};
const BranchRule BranchLessOrEqualImmediateExpr::kRule = {K::OrderedImmediate, kLt, kGe};
const BranchRule BranchAndNonZeroExpr::kRule = {K::AndRegisters, kEq, kNe};
const BranchRule BranchEqualExpr::kRule = {K::EqualRegisters, kNe, kEq};
const BranchRule BranchNotEqualImmediateExpr::kRule = {K::SignedImmediate, kNe, kEq};
const BranchRule BranchOrZeroExpr::kRule = {K::OrRegisters, kEq, kNe};
const BranchRule BranchOnValueExpr::kRule = {K::ZeroTest, kNe, kEq};
const BranchRule BranchOrNonZeroExpr::kRule = {K::OrRegisters, kNe, kEq};
const BranchRule BranchBitTestExpr::kRule = {K::BitTest, kNe, kEq};

const BranchRule* groupBranchRule(ExpressionType kind)
{
    // The classes placeBranch gives these kinds (each named by its branch to the false side).
    switch (kind) {
    // The first condition of the returned rule is the one the kind names: BranchLessOrEqual yields
    // kLe and BranchGreaterThanImm yields kGt.
    case ExpressionType::BranchLessOrEqual:
        return &BranchLessThanExpr::kRule;
    case ExpressionType::BranchLessThan:
        return &BranchLessOrEqualExpr::kRule;
    case ExpressionType::BranchLessOrEqualImm:
        return &BranchLessThanImmediateExpr::kRule;
    case ExpressionType::BranchLessThanImm:
        return &BranchLessOrEqualImmediateExpr::kRule;
    case ExpressionType::BranchGreaterOrEqualImm:
        return &BranchGreaterThanImmediateExpr::kRule;
    case ExpressionType::BranchGreaterThanImm:
        return &BranchGreaterOrEqualImmediateExpr::kRule;
    default:
        return nullptr;
    }
}

void plantWideGroupBlockBranch(AbstractOperation& n, const BranchRule& rule, bool invert,
                               Tlabel label)
{
    const bool isSigned = n.destinationType == kSigned;
    const uint32_t k = n.immediates[0];
    // Here the upper halves take part, so both operands must be valid 64-bit values. Constants are
    // not loaded through r0 as in plantCompare: one outside the 16-bit field, or a rule that is
    // not ordered, is reported and no branch is planted.
    if (rule.compare == K::OrderedRegisters)
        emit(isSigned ? P::cmpd(cr0, A(n), B(n)) : P::cmpld(cr0, A(n), B(n)));
    else if (rule.compare == K::OrderedImmediate && isSigned && fitsSigned16(k))
        emit(P::cmpdi(cr0, A(n), int32_t(k)));
    else if (rule.compare == K::OrderedImmediate && !isSigned && k < 0x10000)
        emit(P::cmpldi(cr0, A(n), k));
    else
        return reportUnimplementedGenerate(HELIART_REPORT_STATE());
    plantPlaceholder(invert ? rule.whenTrue : rule.whenFalse, label);
}

void plantTwoWayExit(AbstractSuccessor& node, const BranchRule& rule)
{
    BackEnd& e = emitter();
    const Tlabel taken = e.newLabel();
    e.flushPendingHelperCall(); // a call-out queued by an earlier node goes before the branch
    // The false exit is the fall-through and the true exit sits behind the label. With kLe and a
    // constant of 10, A = 10 jumps to the exit for node.successor, while A = 11 runs on into the
    // one for falseSuccessor.
    plantGroupBlockBranch(node, rule, false, taken);
    e.plantExitToBlock(node.falseSuccessor);
    e.defineLabel(taken, 0);
    e.plantExitToBlock(node.successor);
}

void GeneratedBranchAndBitExpr::generateGroupBlockBranch(bool, Tlabel)
{
    reportUnimplementedGenerate(HELIART_REPORT_STATE());
}
