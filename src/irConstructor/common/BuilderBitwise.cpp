// Folding of AND, OR, XOR, shifts and rotates.
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/GenericExpressionInterface.h"

using namespace folding;
using E = ExpressionType;

namespace {
uint32_t rightShiftType(uint32_t dt)
{
    return dt == 0 ? kSigned : kUnsigned;
}

// A run of ones from bit 0 (0x0000ffff) or one reaching bit 31 (0xffff0000).
bool runFromBit0(uint32_t m)
{
    return ~((m + 1) | ~m) == m;
}
bool runToBit31(uint32_t m)
{
    return ~((m - 1) & ~m) == m;
}
} // namespace

Expression* GenericExpressionInterfaceIRMkI::makeAnd(uint32_t dt, Expression* a, Expression* b)
{
    if (a == b)
        return a;
    if (isConstant(a))
        return makeAndImmediate(dt, b, a->constantValue());
    if (isConstant(b))
        return makeAndImmediate(dt, a, b->constantValue());
    return makeNode(E::And, dt, kPlainBits, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeOr(uint32_t dt, Expression* a, Expression* b)
{
    if (a == b)
        return a;
    if (isConstant(a))
        return makeOrImmediate(dt, b, a->constantValue());
    if (isConstant(b))
        return makeOrImmediate(dt, a, b->constantValue());
    return makeNode(E::Or, dt, kPlainBits, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeXor(uint32_t dt, Expression* a, Expression* b)
{
    if (a == b)
        return makeConstant(0);
    if (isConstant(a))
        return makeXorImmediate(dt, b, a->constantValue());
    if (isConstant(b))
        return makeXorImmediate(dt, a, b->constantValue());
    return makeNode(E::Xor, dt, kPlainBits, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeAndImmediate(uint32_t dt, Expression* a,
                                                              uint32_t m)
{
    if (isType(a, E::Load) && a->sizeType == kSize8 && a->destinationType == kUnsigned &&
        (m & 0xFF) == 0xFF)
        return a;
    if (m == 0xFFFFFFFF)
        return a;
    if (m == 0)
        return makeConstant(0);
    if (isConstant(a))
        return makeConstant(a->constantValue() & m);
    uint64_t maskA = a->getPossibleBitsMask();
    if ((maskA & m) == maskA)
        return a;
    if ((maskA & m) == 0)
        return makeConstant(0);
    if (isType(a, E::Or)) {
        if ((m & op0(a)->getPossibleBitsMask()) == 0)
            return makeAndImmediate(dt, op1(a), m);
        if ((m & op1(a)->getPossibleBitsMask()) == 0)
            return makeAndImmediate(dt, op0(a), m);
    }
    if (isType(a, E::ShiftRightImm) && isType(op0(a), E::ShiftLeftImm) &&
        op0(a)->immediates[0] == a->immediates[0] && a->immediates[0] <= nlz(m))
        return makeAndImmediate(dt, op0(op0(a)), m);
    if (isType(a, E::ShiftRightImm) && runFromBit0(m)) {
        uint32_t n = a->immediates[0];
        uint32_t w = 32 - nlz(m);
        if (n + w <= 32) // the field lies inside the word: a rotate-and-clear extracts it
            return makeNode(E::AndImm64, dt, kPlainBits, kNotSized, {op0(a)}, {64 - n, 64 - w},
                            false, 0, false);
    }
    if (isType(a, E::AndImm))
        return makeAndImmediate(dt, op0(a), a->immediates[0] & m);
    if (isType(a, E::And)) {
        Expression* z = nullptr;
        if (Expression* c = constantOperand(a, &z))
            return makeAndImmediate(dt, z, c->constantValue() & m);
    }
    if (isType(a, E::Or)) {
        auto clearsTheMask = [m](Expression* x) {
            if (isType(x, E::AndImm))
                return x->immediates[0] == ~m;
            Expression* other = nullptr;
            Expression* c = isType(x, E::And) ? constantOperand(x, &other) : nullptr;
            return c && c->constantValue() == ~m;
        };
        if (clearsTheMask(op0(a)))
            return makeAndImmediate(dt, op1(a), m);
        if (clearsTheMask(op1(a)))
            return makeAndImmediate(dt, op0(a), m);
    }
    if (bothHalves(m) && !runToBit31(m) && !runFromBit0(m))
        return makeNode(E::And, dt, kPlainBits, kSize32, {a, makeConstant(m)}, {}, true);
    return makeNode(E::AndImm, dt, kPlainBits, kSize32, {a}, {m}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeOrImmediate(uint32_t dt, Expression* a, uint32_t k)
{
    if (k == 0)
        return a;
    if (isConstant(a))
        return makeConstant(a->constantValue() | k);
    if (bothHalves(k))
        return makeNode(E::Or, dt, kPlainBits, kSize32, {a, makeConstant(k)}, {}, true);
    return makeNode(E::OrImm, dt, kPlainBits, kSize32, {a}, {k}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeXorImmediate(uint32_t dt, Expression* a,
                                                              uint32_t k)
{
    if (k == 0)
        return a;
    if (isConstant(a))
        return makeConstant(a->constantValue() ^ k);
    if (k >> 16)
        return makeNode(E::Xor, dt, kPlainBits, kSize32, {a, makeConstant(k)}, {}, true);
    return makeNode(E::XorImm, dt, kPlainBits, kSize32, {a}, {k}, false);
}

// ---- shifts and rotates ----

Expression* GenericExpressionInterfaceIRMkI::makeShiftLeft(uint32_t dt, Expression* a, Expression* b)
{
    if (isConstant(b))
        return makeShiftLeftImmediate(dt, a, b->constantValue());
    return makeNode(E::ShiftLeft, dt, kPlainBits, kSize32, {a, b}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeShiftLeftImmediate(uint32_t dt, Expression* a,
                                                                    uint32_t n)
{
    if (n == 0)
        return a;
    if (isConstant(a))
        return makeConstant(shiftLeft32(a->constantValue(), n));
    if (isType(a, E::MultiplyImm)) {
        uint32_t product = shiftLeft32(a->immediates[0], n);
        if (fits16(product))
            return makeMultiplyImmediate(0, op0(a), product);
    }
    if (isType(a, E::Or) && isType(op1(a), E::And) && isConstant(op1(op1(a))) &&
        shiftLeft32(op1(op1(a))->constantValue(), n) == 0)
        return makeShiftLeftImmediate(dt, op0(a), n);
    // Counts are added without wrapping: a huge n must not come back below 32.
    if (isType(a, E::ShiftLeftImm) && a->sizeType == kSize32 &&
        uint64_t(a->immediates[0]) + n < 32)
        return makeShiftLeftImmediate(dt, op0(a), a->immediates[0] + n);
    if (n > 31)
        return makeNode(E::ShiftLeft, dt, kPlainBits, kSize32, {a, makeConstant(n)}, {}, false);
    return makeNode(E::ShiftLeftImm, dt, kPlainBits, kSize32, {a}, {n}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeShiftRight(uint32_t dt, Expression* a,
                                                            Expression* b)
{
    if (isConstant(b))
        return makeShiftRightImmediate(dt, a, b->constantValue());
    uint32_t type = rightShiftType(dt);
    return makeNode(E::ShiftRight, type, type, kSize32, {a, b}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeShiftRightImmediate(uint32_t dt, Expression* a,
                                                                     uint32_t n)
{
    uint32_t type = rightShiftType(dt);
    if (n == 0)
        return a;
    if (isConstant(a)) {
        uint32_t v = a->constantValue();
        return makeConstant(type == kUnsigned ? shiftRight32(v, n) : shiftRightArithmetic32(v, n));
    }
    // The word shift takes the count's low six bits; judge the mask by that effective count
    // (a count of 64 shifts by 0, not "everything out").
    uint32_t effective = n & 63;
    uint64_t maskA = a->getPossibleBitsMask();
    if ((maskA >> effective) == 0 && (type == kUnsigned || !((maskA >> 31) & 1)))
        return makeConstant(0);
    if (isType(a, E::ShiftRightImm) && a->sizeType == kSize32 && a->destinationType == type &&
        uint64_t(a->immediates[0]) + n < 32)
        return makeShiftRightImmediate(dt, op0(a), a->immediates[0] + n);
    if (n > 31)
        return makeNode(E::ShiftRight, type, type, kSize32, {a, makeConstant(n)}, {}, false);
    return makeNode(E::ShiftRightImm, type, type, kSize32, {a}, {n}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeRotateLeft(uint32_t dt, Expression* a,
                                                            Expression* b)
{
    if (isConstant(b))
        return makeRotateLeftImmediate(dt, a, b->constantValue());
    return makeNode(E::RotateLeft, dt, kPlainBits, kSize32, {a, b}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeRotateLeftImmediate(uint32_t dt, Expression* a,
                                                                     uint32_t n)
{
    if (n == 0)
        return a;
    if (isConstant(a)) // the word rotate takes the count's low five bits
        return makeConstant(rotateLeft32(a->constantValue(), n));
    if (n > 31)
        return makeNode(E::RotateLeft, dt, kPlainBits, kSize32, {a, makeConstant(n)}, {}, false);
    return makeNode(E::RotateLeftImm, dt, kPlainBits, kSize32, {a}, {n}, false);
}
