// Classes of double nodes, looked up through their operands a few levels down: the rows of x87
// code a block holds are short, and a bound keeps the walk of a shared operand graph small.
#include "codeGenerator/Tppc/DoubleNodeClasses.h"

#include "codeGenerator/Tppc/X87DoubleNodes.h"
#include "irConstructor/common/ExpressionType.h"
#include "irConstructor/common/IRNode.h"
#include "irConstructor/common/X86NodeClasses.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "softfloat/softfloat.h"

namespace {

using E = ExpressionType;
// Nodes at depths 0 to 6 are looked at; one at depth 7 counts as any value. Each step down to an
// operand's class costs one level.
constexpr unsigned kDepth = 6;

DoubleValueClass classAt(const AbstractOperation* n, unsigned depth);

// A missing operand gives null, which classAt answers with any value, so a short operand list
// widens the result instead of being read past its end.
const AbstractOperation* operand(const AbstractOperation& n, uint32_t i)
{
    return i < n.operandCount ? n.operands[i] : nullptr;
}

// An integer masked by a constant with bit 31 clear is not negative.
bool isMaskedNonNegative(const AbstractOperation* x)
{
    // A mask of 0x7FFF bounds the value to 0 to 32767, while 0x80000000 lets the sign bit through.
    // A zero mask also answers false, which merely leaves a negative value possible.
    return x != nullptr && x->expressionType == E::AndImm && x->immediateCount >= 1 &&
           x->immediates[0] != 0 && (x->immediates[0] & 0x80000000u) == 0;
}

// FILD: 16 or 32 bits (the split conversion's operand is the moved bits, whose own operand is
// the staged integer), or 64.
DoubleValueClass integerClass(const AbstractOperation& n)
{
    const AbstractOperation* value = operand(n, 0);
    // In the split form the integer sits two operands below the moved bits. A break in that chain
    // leaves null, which counts as possibly negative.
    if (value != nullptr && value->expressionType == E::MoveBitsToFloat) {
        const AbstractOperation* staged = operand(*value, 0);
        value = staged != nullptr ? operand(*staged, 0) : nullptr;
    }
    const bool negative = !isMaskedNonNegative(value);
    return DoubleValueClass::ofInteger(n.expressionType == E::Int64ToFloat ? 63 : 31, negative);
}

DoubleValueClass constantClass(const AbstractOperation& n)
{
    const uint32_t k = n.immediates[0] & 0xFFFF;
    if (k == X87ConstantExpr::kExplicitValue) {
        // The 80-bit value is spread over three immediates: sign and exponent above the selector,
        // then the high and low words of the significand. For 1.0 these are 0x3FFF, 0x80000000 and
        // 0, which round to the double 0x3FF0000000000000.
        floatx80 x;
        x.high = uint16_t(n.immediates[0] >> 16);
        x.low = (uint64_t(n.immediates[1]) << 32) | n.immediates[2];
        return DoubleValueClass::ofBits(floatx80_to_float64(x, float_round_nearest_even));
    }
    // A selector past the end of the table takes entry 7.
    return DoubleValueClass::ofBits(x87DoubleConstants[k < kX87DoubleConstantCount ? k : 7]);
}

bool sameOperands(const AbstractOperation& n)
{
    // This compares node identity, not value: two separate nodes that compute the same number do
    // not count as the same operand.
    return n.operandCount >= 2 && n.operands[0] != nullptr && n.operands[0] == n.operands[1];
}

bool isDoubleArithmetic(const AbstractOperation& n)
{
    if (n.destinationType != kDoubleFloat)
        return false;
    switch (n.expressionType) {
    case E::FloatAdd: case E::FloatSubtract: case E::FloatMultiply: case E::FloatDivide:
    case E::FloatSquareRoot:
        return true;
    default:
        return false;
    }
}

// outcomeAt and classAt call each other at an unchanged depth. That ends because both branch on
// isDoubleArithmetic in opposite ways, so the two tests must stay the same.
DoubleOutcome outcomeAt(const AbstractOperation& n, unsigned depth)
{
    if (!isDoubleArithmetic(n))
        return DoubleOutcome{classAt(&n, depth), false};
    const DoubleValueClass a = classAt(operand(n, 0), depth + 1);
    if (n.expressionType == E::FloatSquareRoot)
        return DoubleArithmetic::root(a);
    const bool same = sameOperands(n);
    // A shared operand is walked once. Its identity is passed on as well, since x + x, for one,
    // cannot bring together infinities of opposite sign.
    const DoubleValueClass b = same ? a : classAt(operand(n, 1), depth + 1);
    switch (n.expressionType) {
    case E::FloatAdd: return DoubleArithmetic::sum(a, b, same);
    case E::FloatSubtract: return DoubleArithmetic::difference(a, b, same);
    case E::FloatMultiply: return DoubleArithmetic::product(a, b, same);
    default: return DoubleArithmetic::quotient(a, b, same);
    }
}

DoubleValueClass classAt(const AbstractOperation* n, unsigned depth)
{
    if (n == nullptr || depth > kDepth)
        return DoubleValueClass::any();
    if (isDoubleArithmetic(*n))
        return outcomeAt(*n, depth).result;
    const AbstractOperation* x = operand(*n, 0);
    switch (n->expressionType) {
    case E::FpLoadFormat261: case E::Int64ToFloat:
        // A conversion whose result is not a double is left unclassified; single arithmetic
        // likewise ends at the default.
        return n->destinationType == kDoubleFloat ? integerClass(*n) : DoubleValueClass::any();
    case E::X87Op150:
        return n->destinationType == kDoubleFloat ? constantClass(*n) : DoubleValueClass::any();
    case E::FloatAbsolute:
        return DoubleArithmetic::absolute(classAt(x, depth + 1));
    case E::FloatNegate:
        return DoubleArithmetic::negation(classAt(x, depth + 1));
    case E::FloatToSingle:
        return DoubleArithmetic::roundedToSingle(classAt(x, depth + 1));
    case E::FloatToDouble: // exact, from a single
        return classAt(x, depth + 1);
    default:
        return DoubleValueClass::any();
    }
}

} // namespace

DoubleValueClass classOfDoubleNode(const AbstractOperation* n) { return classAt(n, 0); }

DoubleOutcome outcomeOfDoubleNode(const AbstractOperation& n) { return outcomeAt(n, 0); }
