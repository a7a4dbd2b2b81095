// Folding of compares, truth values, sign extension, parity, byte swap and extraction.
#include "irConstructor/common/IRPassSwitches.h"
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/UpperWordFacts.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

using namespace folding;
using E = ExpressionType;

namespace {
uint32_t orderType(uint32_t dt)
{
    return dt == 0 ? kSigned : kUnsigned;
}

bool lessThan(uint32_t a, uint32_t b, uint32_t type)
{
    return type == kSigned ? int32_t(a) < int32_t(b) : a < b;
}

bool lessOrEqual(uint32_t a, uint32_t b, uint32_t type)
{
    return type == kSigned ? int32_t(a) <= int32_t(b) : a <= b;
}

// A constant operand, also behind the sign extension an ordered compare puts on its operands
// (a negated compare hands them on as they are): null for anything else.
Expression* constantBehindExtension(Expression* x)
{
    if (isType(x, E::SignExtendTo64))
        x = op0(x);
    return isConstant(x) ? x : nullptr;
}
} // namespace

// The unsigned compares subtract 64-bit operands; zero-extended operands order as the
// sign-extended ones do, so a value whose upper word is known clear needs no extension. The
// constants the compares build in a register are sign-extended, hence only with an immediate
// (below 2^16) or against another non-constant value.
bool GenericExpressionInterfaceIRMkI::comparedUnextended(uint32_t dt, Expression* a, Expression* b)
{
    if (orderType(dt) != kUnsigned || isConstant(a) || (b && isConstant(b)))
        return false;
    IRContext& ctx = context();
    const bool registersClean =
        generalRegistersKeptClean(ctx.settings.irModifierBB, ctx.settings.irModifierGB);
    return upperWordKnownClear(a, registersClean) && (!b || upperWordKnownClear(b, registersClean));
}

Expression* GenericExpressionInterfaceIRMkI::makeSignExtendTo64(uint32_t, Expression* a)
{
    if (isType(a, E::SignExtendTo64))
        return a;
    // Already its own sign extension only when no bit from 31 up can be set: a 32-bit node's
    // register may hold bits above 32 (a shift or multiply left uncropped), and those bits
    // count as well as bit 31.
    if (a->sizeType != kSize64 && !isConstant(a) && (a->getPossibleBitsMask() >> 31) == 0)
        return a;
    return makeNode(E::SignExtendTo64, kPlainBits, kPlainBits, kSize64, {a}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeEqual(uint32_t dt, Expression* a, Expression* b)
{
    if (isConstant(a))
        return makeEqualImmediate(dt, b, a->constantValue());
    if (isConstant(b))
        return makeEqualImmediate(dt, a, b->constantValue());
    return makeNode(E::Equal, dt, kPlainBits, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeEqualImmediate(uint32_t dt, Expression* a,
                                                                uint32_t k)
{
    if (isConstant(a))
        return makeConstant(a->constantValue() == k ? 1 : 0);
    if (fitsU16(k))
        return makeNode(E::EqualImm, dt, kPlainBits, kSize32, {a}, {k}, false);
    return makeNode(E::Equal, dt, kPlainBits, kSize32, {a, makeConstant(k)}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeNotEqual(uint32_t dt, Expression* a, Expression* b)
{
    if (isConstant(a))
        return makeNotEqualImmediate(dt, b, a->constantValue());
    if (isConstant(b))
        return makeNotEqualImmediate(dt, a, b->constantValue());
    if (comparedUnextended(2, a, b))
        return makeNode(E::NotEqual, dt, kPlainBits, kSize32, {a, b}, {}, true);
    return makeNode(E::NotEqual, dt, kPlainBits, kSize32,
                    {makeSignExtendTo64(dt, a), makeSignExtendTo64(dt, b)}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeNotEqualImmediate(uint32_t dt, Expression* a,
                                                                   uint32_t k)
{
    if (isConstant(a))
        return makeConstant(a->constantValue() != k ? 1 : 0);
    if (fitsU16(k))
        return makeNode(E::NotEqualImm, dt, kPlainBits, kSize32,
                        {comparedUnextended(2, a, nullptr) ? a : makeSignExtendTo64(dt, a)}, {k},
                        false);
    return makeNode(E::NotEqual, dt, kPlainBits, kSize32,
                    {makeSignExtendTo64(dt, a), makeSignExtendTo64(dt, makeConstant(k))}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeGreaterThan(uint32_t dt, Expression* a,
                                                             Expression* b)
{
    return makeLessThan(dt, b, a);
}

Expression* GenericExpressionInterfaceIRMkI::makeGreaterOrEqual(uint32_t dt, Expression* a,
                                                                Expression* b)
{
    return makeLessOrEqual(dt, b, a);
}

Expression* GenericExpressionInterfaceIRMkI::makeLessThan(uint32_t dt, Expression* a, Expression* b)
{
    if (Expression* k = constantBehindExtension(b))
        return makeLessThanImmediate(dt, a, k->constantValue());
    uint32_t type = orderType(dt);
    if (comparedUnextended(dt, a, b))
        return makeNode(E::LessThan, type, type, kSize32, {a, b}, {}, false);
    return makeNode(E::LessThan, type, type, kSize32,
                    {makeSignExtendTo64(dt, a), makeSignExtendTo64(dt, b)}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeLessThanImmediate(uint32_t dt, Expression* a,
                                                                   uint32_t k)
{
    uint32_t type = orderType(dt);
    if (isConstant(a))
        return makeConstant(lessThan(a->constantValue(), k, type) ? 1 : 0);
    if (type == kUnsigned && k == 0)
        return makeConstant(0);
    bool immediate = type == kSigned ? fits16(k) : fitsU16(k);
    if (immediate)
        return makeNode(E::LessThanImm, type, type, kSize32,
                        {comparedUnextended(dt, a, nullptr) ? a : makeSignExtendTo64(dt, a)}, {k}, false);
    return makeNode(E::LessThan, type, type, kSize32,
                    {makeSignExtendTo64(dt, a), makeSignExtendTo64(dt, makeConstant(k))}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeLessOrEqual(uint32_t dt, Expression* a,
                                                             Expression* b)
{
    if (Expression* k = constantBehindExtension(b))
        return makeLessOrEqualImmediate(dt, a, k->constantValue());
    uint32_t type = orderType(dt);
    if (type == kUnsigned && isType(a, E::Not) && isType(b, E::Not))
        return makeLessOrEqual(1, op0(b), op0(a));
    if (comparedUnextended(dt, a, b))
        return makeNode(E::LessOrEqual, type, type, kSize32, {a, b}, {}, false);
    return makeNode(E::LessOrEqual, type, type, kSize32,
                    {makeSignExtendTo64(dt, a), makeSignExtendTo64(dt, b)}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeLessOrEqualImmediate(uint32_t dt, Expression* a,
                                                                      uint32_t k)
{
    uint32_t type = orderType(dt);
    if (isConstant(a))
        return makeConstant(lessOrEqual(a->constantValue(), k, type) ? 1 : 0);
    // The code generator compares with k + 1; that sum must not wrap (x <= 0xffffffff unsigned
    // is always true, x < 0 never).
    bool immediate = type == kSigned ? fits16Next(k) : fitsU16Next(k);
    if (immediate)
        return makeNode(E::LessOrEqualImm, type, type, kSize32,
                        {comparedUnextended(dt, a, nullptr) ? a : makeSignExtendTo64(dt, a)}, {k},
                        false);
    return makeNode(E::LessOrEqual, type, type, kSize32,
                    {makeSignExtendTo64(dt, a), makeSignExtendTo64(dt, makeConstant(k))}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeLogicalNot(uint32_t, Expression* a)
{
    if (isConstant(a))
        return makeConstant(a->constantValue() == 0 ? 1 : 0);
    uint32_t type = a->destinationType;
    switch (a->expressionType) {
    case E::Equal:
        return makeNotEqual(type, op0(a), op1(a));
    case E::EqualImm:
        return makeNotEqual(type, op0(a), makeConstant(a->immediates[0]));
    case E::NotEqual:
        return makeEqual(type, op0(a), op1(a));
    case E::NotEqualImm:
        return makeEqual(type, op0(a), makeConstant(a->immediates[0]));
    case E::LessThan:
        return makeLessOrEqual(type, op1(a), op0(a));
    case E::LessThanImm:
        return makeGreaterOrEqual(type, op0(a), makeConstant(a->immediates[0]));
    case E::LessOrEqual:
        return makeLessThan(type, op1(a), op0(a));
    case E::LessOrEqualImm:
        return makeGreaterThan(type, op0(a), makeConstant(a->immediates[0]));
    case E::GreaterOrEqualImm:
        return makeLessThanImmediate(type, op0(a), a->immediates[0]);
    case E::GreaterThanImm:
        return makeLessOrEqual(type, op0(a), makeConstant(a->immediates[0]));
    default:
        return makeNode(E::LogicalNot, kPlainBits, kPlainBits, kSize32, {a}, {}, false);
    }
}

// ---- truth values ----

namespace {
// The 32-bit value behind an ordered compare's sign extension: not-equal extends it again
// only where its own operands need that.
Expression* unextended(Expression* x)
{
    return isType(x, E::SignExtendTo64) ? op0(x) : x;
}

bool isOrdering(const Expression* x)
{
    return isType(x, E::LessThan) || isType(x, E::LessOrEqual);
}
} // namespace

Expression* GenericExpressionInterfaceIRMkI::makeLogicalAnd(uint32_t, Expression* a, Expression* b)
{
    if (a == b)
        return b;
    if (isConstant(a))
        return a->constantValue() == 0 ? a : b;
    if (isConstant(b))
        return b->constantValue() == 0 ? b : a;
    if (isOrdering(a) && isOrdering(b) && a->destinationType == b->destinationType &&
        op0(a) == op0(b) && op1(a) == op1(b)) {
        // x < y and x <= y is x < y.
        if (isType(a, E::LessThan) || isType(b, E::LessOrEqual))
            return a;
        return b;
    }
    return makeNode(E::LogicalAnd, kPlainBits, kPlainBits, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeLogicalOr(uint32_t, Expression* a, Expression* b)
{
    if (a == b)
        return b;
    if (isConstant(a))
        return a->constantValue() == 0 ? b : a;
    if (isConstant(b))
        return b->constantValue() != 0 ? b : a;
    if (isOrdering(a) && isOrdering(b) && a->destinationType == b->destinationType) {
        if (op0(a) == op0(b) && op1(a) == op1(b)) {
            // x <= y or x < y is x <= y.
            if (isType(a, E::LessOrEqual) || isType(b, E::LessThan))
                return a;
            return b;
        }
        if (op0(a) == op1(b) && op1(a) == op0(b)) {
            if (isType(a, E::LessOrEqual) || isType(b, E::LessOrEqual))
                return makeConstant(1);
            return makeNotEqual(2, unextended(op0(a)), unextended(op1(a)));
        }
    }
    if (isType(a, E::LessThan) && isType(b, E::Equal) && a->destinationType != b->destinationType) {
        // x < c1 or x == c2 with c2 < c1 is x < c1.
        Expression* x = op0(a);
        Expression* c1 = op1(a);
        Expression* y = nullptr;
        Expression* c2 = constantOperand(b, &y);
        if (isType(x, E::SignExtendTo64))
            x = op0(x);
        if (isType(c1, E::SignExtendTo64))
            c1 = op0(c1);
        if (c2 && isConstant(c1) && x == y &&
            lessThan(c2->constantValue(), c1->constantValue(), a->destinationType))
            return a;
    }
    return makeNode(E::LogicalOr, kPlainBits, kPlainBits, kSize32, {a, b}, {}, true);
}

// ---- select, parity, byte swap, extraction ----

Expression* GenericExpressionInterfaceIRMkI::makeSelect(Expression* cond, Expression* a,
                                                        Expression* b)
{
    if (isConstant(cond))
        return cond->constantValue() == 0 ? b : a;
    Expression* m = makeSubtract(2, makeConstantFromUnsigned(0), cond);
    return makeOr(2, makeAnd(2, a, m), makeAnd(2, b, makeNot(2, m)));
}

Expression* GenericExpressionInterfaceIRMkI::makeParity(Expression* a)
{
    if (BE_TALLIS5_PROCESSOR) {
        Expression* counts = makeNode(E::Parity, kPlainBits, kPlainBits, kNotSized, {a}, {}, false);
        return makeAnd(2, makeAdd(1, counts, makeConstant(1)), makeConstant(1));
    }
    Expression* t1 = makeXor(2, a, makeShiftRightSized(0, a, makeConstant(4), kSize32));
    Expression* t2 = makeXor(2, t1, makeShiftRightSized(0, t1, makeConstant(2), kSize32));
    Expression* t3 = makeXor(2, t2, makeShiftRightSized(0, t2, makeConstant(1), kSize32));
    return makeAnd(2, makeNot(2, t3), makeConstant(1));
}

Expression* GenericExpressionInterfaceIRMkI::makeByteSwap(uint32_t dt, uint32_t sizeType,
                                                          Expression* a)
{
    auto shl = [&](Expression* x, uint32_t n) {
        return makeShiftLeftSized(0, x, makeConstant(n), kSize32);
    };
    auto shr = [&](Expression* x, uint32_t n) {
        return makeShiftRightSized(1, x, makeConstant(n), kSize32);
    };
    auto mask = [&](Expression* x, uint32_t m) { return makeAnd(2, x, makeConstant(m)); };
    switch (sizeType) {
    case kSize8:
        return a;
    case kSize16: {
        Expression* r = makeOr(2, mask(shl(a, 8), 0xff00), mask(shr(a, 8), 0xff));
        if (dt != 0)
            return r;
        return makeSelect(mask(r, 0x8000), makeOr(2, r, makeConstant(0xffff0000)), r);
    }
    case kSize32: {
        Expression* r = makeOr(2, mask(shl(a, 24), 0xff000000), mask(shl(a, 8), 0xff0000));
        r = makeOr(2, r, mask(shr(a, 24), 0xff));
        return makeOr(2, r, mask(shr(a, 8), 0xff00));
    }
    default:
        return nullptr;
    }
}

Expression* GenericExpressionInterfaceIRMkI::makeSizedExtend(Expression* x, uint32_t dt,
                                                             uint32_t sizeType,
                                                             uint32_t containingSizeType,
                                                             uint32_t, int32_t byteOffset)
{
    // x is already the value only when the part starts at byte 0: the byte at offset 1 of a
    // stored byte value is 0, not the value.
    if (byteOffset == 0 && x->destinationType == dt && x->sizeType == sizeType)
        return x;
    uint32_t width = containingSizeType >= kSize64 ? 64 : 32;
    uint32_t shiftSize = width == 64 ? kSize64 : kSize32;
    uint32_t left;
    uint32_t right;
    if (byteOffset != 0 && containingSizeType > sizeType) {
        uint32_t offset = uint32_t(byteOffset < 0 ? -byteOffset : byteOffset);
        left = width - 8 * ((1u << sizeType) + offset);
        right = width - 8 * (1u << sizeType);
    } else if (sizeType <= kSize32) {
        left = right = width - 8 * (1u << sizeType);
    } else {
        return x;
    }
    return makeShiftRightSized(dt, makeShiftLeftSized(0, x, makeConstant(left), shiftSize),
                               makeConstant(right), shiftSize);
}
