// Folding of addition, subtraction, multiplication, negation and complement.
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/GenericExpressionInterface.h"

using namespace folding;
using E = ExpressionType;

// Builds 32-bit arithmetic nodes, first simplifying by the outermost shape of the operands.
// Constant arithmetic wraps modulo 2^32, which keeps regrouping exact. Constant operands of sums
// and products are passed on to makeAddImmediate and makeMultiplyImmediate, where a value that
// passes fits16 becomes an immediate and another a constant operand. Negation, complement, sum and
// difference call one another to finish a rewrite. The result may be an operand, or a part of one,
// instead of a new node, so callers must use what is returned.
Expression* GenericExpressionInterfaceIRMkI::makeAdd(uint32_t dt, Expression* a, Expression* b)
{
    if (isConstant(a))
        return makeAddImmediate(dt, b, a->constantValue());
    if (isConstant(b))
        return makeAddImmediate(dt, a, b->constantValue());
    // In two's complement ~x is -x - 1, so x + -x is 0 and x + ~x is -1 whatever x holds.
    if ((isType(a, E::Negate) && op0(a) == b) || (isType(b, E::Negate) && op0(b) == a))
        return makeConstant(0);
    if ((isType(a, E::Not) && op0(a) == b) || (isType(b, E::Not) && op0(b) == a))
        return makeConstantFromInt(-1);
    // x + (-x + y) is y, and x + (~x + y) is y - 1: with x = 7 and y = 20, ~7 is -8 and the sum is
    // 19.
    if (isType(b, E::Add) && isType(op0(b), E::Negate) && op0(op0(b)) == a)
        return op1(b);
    if (isType(b, E::Add) && isType(op0(b), E::Not) && op0(op0(b)) == a)
        return makeAddImmediate(dt, op1(b), uint32_t(-1));
    // x << n plus x is x times 2^n + 1.
    if (isType(a, E::ShiftLeftImm) && op0(a) == b)
        return makeMultiply(0, b, makeConstant(uint32_t((1u << a->immediates[0]) + 1)));
    if (isType(b, E::ShiftLeftImm) && op0(b) == a)
        return makeMultiply(0, a, makeConstant(uint32_t((1u << b->immediates[0]) + 1)));
    // Multiply nodes carry the factors too wide for an immediate. 70000x + 80000x becomes 150000x,
    // and 70000x + x becomes 70001x; other products stay a plain sum.
    if (isType(a, E::Multiply)) {
        Expression* x = nullptr;
        Expression* c1 = constantOperand(a, &x);
        if (isType(b, E::Multiply)) {
            Expression* y = nullptr;
            Expression* c2 = constantOperand(b, &y);
            if (c1 && c2 && x == y)
                return makeMultiply(0, x,
                                    makeConstant(uint32_t(c1->constantValue() + c2->constantValue())));
        } else if (c1 && x == b) {
            return makeMultiply(0, b, makeConstant(uint32_t(c1->constantValue() + 1)));
        }
        return makeNode(E::Add, dt, kPlainBits, kSize32, {a, b}, {}, true);
    }
    if (isType(b, E::Multiply)) {
        Expression* x = nullptr;
        Expression* c = constantOperand(b, &x);
        if (c && x == a)
            return makeMultiply(0, a, makeConstant(uint32_t(c->constantValue() + 1)));
        return makeNode(E::Add, dt, kPlainBits, kSize32, {a, b}, {}, true);
    }
    if (isType(b, E::MultiplyImm) && op0(b) == a)
        return makeMultiplyImmediate(0, a, b->immediates[0] + 1);
    if (isType(a, E::MultiplyImm) && op0(a) == b)
        return makeMultiplyImmediate(0, b, a->immediates[0] + 1);
    // 3x + 5x becomes 8x. The fits16 test keeps the two products where the joint factor would need
    // a constant operand.
    if (isType(a, E::MultiplyImm) && isType(b, E::MultiplyImm) && op0(a) == op0(b) &&
        fits16(a->immediates[0] + b->immediates[0]))
        return makeMultiplyImmediate(1, op0(a), a->immediates[0] + b->immediates[0]);
    return makeNode(E::Add, dt, kPlainBits, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeAddImmediate(uint32_t dt, Expression* a,
                                                              uint32_t k)
{
    if (k == 0)
        return a;
    if (isConstant(a))
        return makeConstant(uint32_t(a->constantValue() + k));
    // Regrouping keeps a chain of constants to one addition: (x + 5) + 3 is x + 8, (x + 5) - 5 is
    // x itself, and (x + 30000) + 50000 takes 80000 as a constant operand.
    if (isType(a, E::AddImm)) {
        uint32_t s = a->immediates[0] + k;
        if (!fits16(s))
            return makeNode(E::Add, dt, kPlainBits, kSize32, {op0(a), makeConstant(s)}, {}, true);
        if (s == 0)
            return op0(a);
        return makeNode(E::AddImm, dt, kPlainBits, kSize32, {op0(a)}, {s}, false);
    }
    // (5 - y) + 3 is 8 - y; when the constants cancel, as in (5 - y) - 5, the result is -y.
    if (isType(a, E::Subtract) && isConstant(op0(a))) {
        uint32_t s = op0(a)->constantValue() + k;
        if (s == 0)
            return makeNegate(dt, op1(a));
        return makeNode(E::Subtract, dt, kPlainBits, kSize32, {makeConstant(s), op1(a)}, {}, false);
    }
    // (y - 40000) + 40001 is y + 1: the difference of the constants decides the form, not the size
    // of either.
    if (isType(a, E::Subtract) && isConstant(op1(a))) {
        uint32_t d = k - op1(a)->constantValue();
        if (!fits16(d))
            return makeNode(E::Add, dt, kPlainBits, kSize32, {op0(a), makeConstant(d)}, {}, true);
        if (d == 0)
            return op0(a);
        return makeNode(E::AddImm, dt, kPlainBits, kSize32, {op0(a)}, {d}, false);
    }
    if (!fits16(k))
        return makeNode(E::Add, dt, kPlainBits, kSize32, {a, makeConstant(k)}, {}, true);
    return makeNode(E::AddImm, dt, kPlainBits, kSize32, {a}, {k}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeSubtract(uint32_t dt, Expression* a, Expression* b)
{
    if (isConstant(b)) {
        uint32_t k = b->constantValue();
        // The comparison is unsigned, so a negative constant such as -1 goes to
        // largeConstantSubtract too. Otherwise the subtraction becomes an addition of -k, which
        // also folds two constants of whatever size.
        if (k > 32767 && !isConstant(a))
            return largeConstantSubtract(dt, a, b);
        return makeAddImmediate(dt, a, uint32_t(0) - k);
    }
    if (isConstant(a)) {
        uint32_t k = a->constantValue();
        if (k == 0)
            return makeNegate(dt, b);
        // With b = 5, both -1 - b and ~b are -6.
        if (k == 0xFFFFFFFF)
            return makeNot(dt, b);
        // The inner constant moves across: 10 - (y + 3) is 7 - y.
        if (isType(b, E::AddImm))
            return makeNode(E::Subtract, dt, kPlainBits, kSize32,
                            {makeConstant(k - b->immediates[0]), op0(b)}, {}, false);
        // 10 - (4 - y) is y + 6, and equal constants leave y. A difference that fails fits16 falls
        // through to the plain subtraction.
        if (isType(b, E::Subtract) && isConstant(op0(b))) {
            uint32_t d = k - op0(b)->constantValue();
            if (d == 0)
                return op1(b);
            if (fits16(d))
                return makeNode(E::AddImm, dt, kPlainBits, kSize32, {op1(b)}, {d}, false);
        }
    }
    // No fits16 test is needed, since makeMultiplyImmediate takes any factor: 7x - 7x gives 0 and
    // 7x - 6x gives x.
    if (isType(a, E::MultiplyImm) && isType(b, E::MultiplyImm) && op0(a) == op0(b))
        return makeMultiplyImmediate(1, op0(a), a->immediates[0] - b->immediates[0]);
    return makeNode(E::Subtract, dt, kPlainBits, kSize32, {a, b}, {}, false);
}

// a minus the constant b whose value lies outside [0, 32767], a not constant.
Expression* GenericExpressionInterfaceIRMkI::largeConstantSubtract(uint32_t dt, Expression* a,
                                                                   Expression* b)
{
    uint32_t k = b->constantValue();
    Expression* x = nullptr;
    // (x + 70000) - 69990 becomes x + 10. A difference below zero wraps above 32767 and is kept as
    // a constant operand.
    if (isType(a, E::Add)) {
        if (Expression* c = constantOperand(a, &x)) {
            uint32_t d = c->constantValue() - k;
            if (d > 32767)
                return makeNode(E::Add, dt, kPlainBits, kSize32, {x, makeConstant(d)}, {}, true);
            return makeAddImmediate(0, x, d);
        }
    }
    // The sum may wrap to a small value: for (y - 40000) - (-39990) it is 10, and the result is y
    // - 10.
    if (isType(a, E::Subtract) && isConstant(op1(a))) {
        uint32_t s = k + op1(a)->constantValue();
        if (s < 32768)
            return makeAddImmediate(0, op0(a), uint32_t(0) - s);
        return makeNode(E::Subtract, dt, kPlainBits, kSize32, {op0(a), makeConstant(s)}, {}, false);
    }
    if (isType(a, E::Subtract) && isConstant(op0(a)))
        return makeNode(E::Subtract, dt, kPlainBits, kSize32,
                        {makeConstant(op0(a)->constantValue() - k), op1(a)}, {}, false);
    // k can be a small negative number here: (y + 5) - (-3) gives d = 8.
    if (isType(a, E::AddImm)) {
        uint32_t d = a->immediates[0] - k;
        if (!fits16(d))
            return makeAdd(0, op0(a), makeConstant(d));
        return makeAddImmediate(0, op0(a), d);
    }
    return makeNode(E::Subtract, dt, kPlainBits, kSize32, {a, b}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeMultiply(uint32_t dt, Expression* a, Expression* b)
{
    // With two constants, b's value becomes k and makeMultiplyImmediate folds the product.
    if (isConstant(b))
        return makeMultiplyImmediate(dt, a, b->constantValue());
    if (isConstant(a))
        return makeMultiplyImmediate(dt, b, a->constantValue());
    return makeNode(E::Multiply, dt, kPlainBits, kSize32, {a, b}, {}, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeMultiplyImmediate(uint32_t dt, Expression* a,
                                                                   uint32_t k)
{
    if (k == 0)
        return makeConstant(0);
    if (k == 1)
        return a;
    if (isConstant(a))
        return makeConstant(uint32_t(a->constantValue() * k));
    // The product of the factors goes through the tests above again, as it may wrap: 0x4000 times
    // 0x40000 is 2^32, so the result is the constant 0.
    if (isType(a, E::MultiplyImm))
        return makeMultiplyImmediate(1, op0(a), a->immediates[0] * k);
    if (!fits16(k))
        return makeNode(E::Multiply, dt, kPlainBits, kSize32, {a, makeConstant(k)}, {}, true);
    return makeNode(E::MultiplyImm, dt, kPlainBits, kSize32, {a}, {k}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeNegate(uint32_t dt, Expression* a)
{
    if (isConstant(a))
        return makeConstant(uint32_t(0) - a->constantValue());
    // -(~x) is x + 1: with x = 5, ~5 is -6.
    if (isType(a, E::Not))
        return makeAdd(dt, op0(a), makeConstant(1));
    if (isType(a, E::Negate))
        return op0(a);
    // -(-x - c) is x + c; the Add case below likewise turns -(-x + c) into x - c, so both
    // negations go.
    if (isType(a, E::Subtract) && isType(op0(a), E::Negate) && isConstant(op1(a)))
        return makeAdd(dt, op0(op0(a)), op1(a));
    if (isType(a, E::Add)) {
        Expression* other = nullptr;
        if (Expression* c = constantOperand(a, &other))
            if (isType(other, E::Negate))
                return makeSubtract(dt, op0(other), c);
    }
    return makeNode(E::Negate, dt, kPlainBits, kSize32, {a}, {}, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeNot(uint32_t dt, Expression* a)
{
    if (isType(a, E::Not))
        return op0(a);
    if (isConstant(a))
        return makeConstant(~a->constantValue());
    // ~(-x) is x - 1: with x = 5, ~(-5) is 4.
    if (isType(a, E::Negate))
        return makeAdd(dt, op0(a), makeConstantFromInt(-1));
    // Adding 0xFFFFFFFF subtracts 1, and ~(y - 1) is -y: with y = 6, ~5 is -6.
    if (isType(a, E::Add)) {
        Expression* other = nullptr;
        Expression* c = constantOperand(a, &other);
        if (c && c->constantValue() == 0xFFFFFFFF)
            return makeNegate(dt, other);
    }
    return makeNode(E::Not, dt, kPlainBits, kSize32, {a}, {}, false);
}
