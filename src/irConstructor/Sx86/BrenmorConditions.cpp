// x86 conditions from the lazy record: compares straight on the operands where the recorded
// operation allows it, otherwise from the flags.
#include "irConstructor/Sx86/BrenmorFlagManagement.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/LazyFlagsKindTable.h"
#include "irConstructor/Sx86/X86LazyState.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

enum ConditionPair : unsigned { CC_O = 0, CC_B = 2, CC_E = 4, CC_BE = 6, CC_S = 8, CC_P = 10, CC_L = 12, CC_LE = 14 };

// The compare that decides the even condition of a pair for x - y, or null.
Expression* compareOperands(unsigned cc, Expression* x, Expression* y, bool signedOnly)
{
    GenericExpressionInterfaceIRMkI& b = B();
    switch (cc) {
    case CC_B: return signedOnly ? nullptr : b.makeLessThan(kUnsigned, x, y);
    case CC_E: return b.makeEqual(kPlainBits, x, y);
    case CC_BE: return signedOnly ? nullptr : b.makeLessOrEqual(kUnsigned, x, y);
    case CC_L: return b.makeLessThan(kSigned, x, y);
    case CC_LE: return b.makeLessOrEqual(kSigned, x, y);
    default: return nullptr;
    }
}

// Whether v can have no bit at or above `size`: shifting it up by 32 - size changes no equality
// or unsigned order of such values.
bool fitsIn(Expression* v, unsigned size)
{
    return size >= 32 || (v->getPossibleBitsMask() >> size) == 0;
}

bool ignoresSign(unsigned cc) { return cc == CC_E || cc == CC_B || cc == CC_BE; }

// A condition (either of a pair) of FCOMI's flags, from its compare code: CF bit 0 (below or
// unordered), PF bit 1 (unordered), ZF bit 2 (equal or unordered). While the code is the double
// compare node itself, the odd conditions that hold only for ordered operands (above, above or
// equal, not equal) are one host compare of its operands, which a branch tests directly, and
// the code is left to what else reads it; below or equal and its opposite are one test of the
// code. Null: the flags' own way.
Expression* fcomiCondition(unsigned cc, Expression* code)
{
    GenericExpressionInterfaceIRMkI& b = B();
    if (code->expressionType == ExpressionType::X87Compare && code->operandCount == 2) {
        Expression* u = code->operands[0];
        Expression* v = code->operands[1];
        switch (cc) {
        case CC_B | 1: return b.makeFloatLessOrEqual(v, u);
        case CC_E | 1: return b.makeFloatLessOrGreater(u, v);
        case CC_BE | 1: return b.makeFloatLessThan(v, u);
        default: break;
        }
    }
    if ((cc & 14) != CC_BE)
        return nullptr;
    Expression* belowOrEqual = b.makeAndImmediate(kPlainBits, code, 5);
    return (cc & 1) ? b.makeEqualImmediate(kPlainBits, belowOrEqual, 0) : b.makeNotEqualImmediate(kPlainBits, belowOrEqual, 0);
}

} // namespace

Expression* BrenmorFlagManagement::fastCondition(unsigned cc, unsigned kind, unsigned size, bool pending)
{
    GenericExpressionInterfaceIRMkI& b = B();
    const unsigned k = 32 - size;
    if (pending) {
        bool dec = ((state_->word >> kWordPendingIncDecShift) & 1) != 0;
        if (!dec)
            return nullptr;
        return compareOperands(cc, state_->loadRegister(REG_LAZYINC, 0), b.makeConstant(1), true);
    }
    unsigned firstField = unsigned(state_->word >> kWordFirstLazyShift) & 7;
    unsigned secondField = unsigned(state_->word >> kWordSecondLazyShift) & 7;
    if (kind == LF_SUB || kind == LF_DEC) {
        Expression* x = state_->readLazyOperand(REG_LAZY0);
        Expression* y = state_->readLazyOperand(REG_LAZY1);
        // Operands of a byte or word compare are shifted up past what may lie above their size,
        // unless neither can have such bits and the condition ignores the sign.
        if (!(ignoresSign(cc) && fitsIn(x, size) && fitsIn(y, size))) {
            x = b.makeShiftLeftImmediate(kPlainBits, x, k);
            y = b.makeShiftLeftImmediate(kPlainBits, y, k);
        }
        return compareOperands(cc, x, y, kind == LF_DEC);
    }
    if (kind != LF_AND)
        return nullptr;
    // FNSTSW AX; TEST AH, 1 (or 3); JE: C0 clear, that is u not below v and both ordered.
    if (X87_LAZY_FSTSW_AX && firstField == 5 && (state_->word & kWordPendingCompare) && cc == CC_E &&
        (secondField == 2 || secondField == 4)) {
        bool underflow = false;
        Expression* u = state_->readFloatRegister(REG_FP0_LAZY, &underflow);
        Expression* v = state_->readFloatRegister(REG_FP1_LAZY, &underflow);
        return b.makeFloatLessOrEqual(v, u);
    }
    Expression* first = state_->readLazyOperand(REG_LAZY0);
    if (firstField == 5 || (secondField != 6 && state_->readLazyOperand(REG_LAZY1) != first))
        return nullptr;
    // TEST r, r: the value against 0.
    if (cc == CC_B)
        return b.makeConstant(0);
    if (cc == CC_BE)
        cc = CC_E;
    Expression* x = cc == CC_E && fitsIn(first, size) ? first : b.makeShiftLeftImmediate(kPlainBits, first, k);
    return compareOperands(cc, x, b.makeConstant(0), false);
}

Expression* BrenmorFlagManagement::genericCondition(unsigned cc)
{
    GenericExpressionInterfaceIRMkI& b = B();
    switch (cc) {
    case CC_O: return evaluateFlag(X86_FLAG_OF);
    case CC_B: return evaluateFlag(X86_FLAG_CF);
    case CC_E: return evaluateFlag(X86_FLAG_ZF);
    case CC_BE: return b.makeOr(kPlainBits, evaluateFlag(X86_FLAG_CF), evaluateFlag(X86_FLAG_ZF));
    case CC_S: return evaluateFlag(X86_FLAG_SF);
    case CC_P: return evaluateFlag(X86_FLAG_PF);
    case CC_L: return b.makeXor(kPlainBits, evaluateFlag(X86_FLAG_SF), evaluateFlag(X86_FLAG_OF));
    case CC_LE:
    default:
        return b.makeOr(kPlainBits, b.makeXor(kPlainBits, evaluateFlag(X86_FLAG_SF), evaluateFlag(X86_FLAG_OF)),
                        evaluateFlag(X86_FLAG_ZF));
    }
}

Expression* BrenmorFlagManagement::buildCondition(unsigned cc)
{
    commitRecords();
    unsigned kind = 0;
    unsigned size = 32;
    bool pending = false;
    currentKind(&kind, &size, &pending);
    if (kind == LF_FCOMI && !pending)
        if (Expression* value = fcomiCondition(cc, state_->readLazyOperand(REG_LAZY0)))
            return value;
    unsigned even = cc & 14;
    Expression* value = fastCondition(even, kind, size, pending);
    if (!value)
        value = genericCondition(even);
    return (cc & 1) ? B().makeLogicalNot(kPlainBits, value) : value;
}
