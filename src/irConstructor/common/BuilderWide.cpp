// Divide, remainder, multiply-high and the sized shifts.
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/GenericExpressionInterface.h"

using namespace folding;
using E = ExpressionType;

namespace {
// Only dt 0 counts as signed. Plain bits (2) therefore divides, multiplies high and shifts right
// as unsigned.
uint32_t signednessOf(uint32_t dt)
{
    return dt == 0 ? kSigned : kUnsigned;
}

// A null x gives false, since isConstant tests the pointer before constantValue is read.
bool isConstantValue(const Expression* x, uint32_t value)
{
    return isConstant(x) && x->constantValue() == value;
}
} // namespace

Expression* GenericExpressionInterfaceIRMkI::makeDivide(uint32_t dt, Expression* a, Expression* b)
{
    uint32_t type = signednessOf(dt);
    if (isConstantValue(b, 1))
        return a;
    // A constant zero divisor is not folded: it drops through to the Divide node, so the builder
    // itself never divides by zero.
    if (isConstant(a) && isConstant(b) && b->constantValue() != 0) {
        uint32_t x = a->constantValue();
        uint32_t y = b->constantValue();
        if (type == kUnsigned)
            return makeConstant(x / y);
        // 0x80000000 / -1 overflows in C: it is the negation, 0x80000000.
        if (y == 0xFFFFFFFF)
            return makeConstant(uint32_t(0) - x);
        // Signed division truncates toward zero: 0xFFFFFFF9 / 2 is -7 / 2, which gives -3.
        return makeConstant(uint32_t(int32_t(x) / int32_t(y)));
    }
    // Reached with a non-constant a, as two constants have returned above. x / -1 is -x modulo
    // 2^32, which also holds for 0x80000000.
    if (type == kSigned && isConstantValue(b, 0xFFFFFFFF))
        return makeNegate(2, a);
    return makeNode(E::Divide, type, type, kSize32, {a, b}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeRemainder(uint32_t dt, Expression* a,
                                                           Expression* b)
{
    uint32_t type = signednessOf(dt);
    if (isConstantValue(b, 1))
        return makeConstant(0);
    if (isConstant(a) && isConstant(b) && b->constantValue() != 0) {
        uint32_t x = a->constantValue();
        uint32_t y = b->constantValue();
        if (type == kUnsigned)
            return makeConstant(x % y);
        // The remainder is rebuilt from the quotient so that -1 needs no C division: there
        // quotient * y wraps back to x and the result is 0. Otherwise it takes the sign of x: -7
        // and 2 give quotient -3, and -7 - (-6) = -1.
        uint32_t quotient = y == 0xFFFFFFFF ? uint32_t(0) - x : uint32_t(int32_t(x) / int32_t(y));
        return makeConstant(x - quotient * y);
    }
    return makeNode(E::Remainder, type, type, kSize32, {a, b}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeMultiplyHigh(uint32_t dt, Expression* a,
                                                              Expression* b)
{
    uint32_t type = signednessOf(dt);
    if (isConstant(a) && isConstant(b)) {
        uint32_t x = a->constantValue();
        uint32_t y = b->constantValue();
        // Signedness changes the high word: for 0xFFFFFFFF times itself the unsigned result is
        // 0xFFFFFFFE, while the signed product is 1 and its high word 0.
        uint32_t high = type == kUnsigned
                            ? uint32_t((uint64_t(x) * uint64_t(y)) >> 32)
                            : uint32_t(uint64_t(int64_t(int32_t(x)) * int64_t(int32_t(y))) >> 32);
        // Made directly, not through the constant cache.
        Expression* node = static_cast<Expression*>(context().createNode(E::Constant));
        node->sizeType = kSize32;
        node->resultCount = 1;
        node->immediateCount = 1;
        node->immediates[0] = high;
        node->setFlag(NodeFlag::Constant);
        node->setFlag(NodeFlag::HasImmediate);
        return node;
    }
    // The operands may be swapped here, hence the final true; divide, remainder and the shifts
    // pass false.
    return makeNode(E::MultiplyHigh, type, type, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeShiftLeftSized(uint32_t, Expression* a,
                                                                Expression* count,
                                                                uint32_t sizeType)
{
    if (isConstantValue(a, 0) || isConstantValue(count, 0))
        return a;
    // Constants are 32-bit: only a word shift of them folds to a constant.
    if (sizeType != kSize64 && isConstant(a) && isConstant(count))
        return makeConstant(uint32_t(uint64_t(a->constantValue()) << (count->constantValue() & 63)));
    // Every size but kSize64 becomes a 32-bit node, so byte and halfword requests are not kept as
    // such.
    uint32_t size = sizeType == kSize64 ? kSize64 : kSize32;
    return makeNode(E::ShiftLeft, kPlainBits, kPlainBits, size, {a, count}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeShiftRightSized(uint32_t dt, Expression* a,
                                                                 Expression* count,
                                                                 uint32_t sizeType)
{
    uint32_t type = signednessOf(dt);
    if (isConstantValue(a, 0) || isConstantValue(count, 0))
        return a;
    if (sizeType != kSize64 && isConstant(a) && isConstant(count)) {
        // Six count bits are kept and the shift is done in 64 bits, which keeps counts 32 to 63
        // defined. For 0x80000000 and count 40, the unsigned path gives 0 and the signed one,
        // filled with sign bits, 0xFFFFFFFF.
        uint32_t n = count->constantValue() & 63;
        uint32_t v = a->constantValue();
        if (type == kUnsigned)
            return makeConstant(uint32_t(uint64_t(v) >> n));
        return makeConstant(uint32_t(int64_t(int32_t(v)) >> n));
    }
    uint32_t size = sizeType == kSize64 ? kSize64 : kSize32;
    return makeNode(E::ShiftRight, type, type, size, {a, count}, {}, false);
}
