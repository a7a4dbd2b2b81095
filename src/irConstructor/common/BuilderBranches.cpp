// Branch builders: the branch kinds and the fusion of a condition into a compare-and-branch.
#include "irConstructor/common/FoldingHelpers.h"
#include "irConstructor/common/GenericExpressionInterface.h"

#include <utility>

using namespace folding;
using E = ExpressionType;

AbstractBranch* GenericExpressionInterfaceIRMkI::makeBranchNode(
    ExpressionType kind, std::initializer_list<Expression*> operands,
    std::initializer_list<uint32_t> immediates, uint32_t dt, uint32_t trueTarget, Targets trueMode,
    uint32_t falseTarget, Targets falseMode)
{
    AbstractBranch* branch = static_cast<AbstractBranch*>(context().createNode(kind));
    branch->destinationType = dt;
    branch->sizeType = kNotSized;
    branch->operandCount = uint32_t(operands.size());
    uint32_t i = 0;
    for (Expression* operand : operands)
        branch->operands[i++] = operand;
    branch->immediateCount = uint32_t(immediates.size());
    i = 0;
    for (uint32_t immediate : immediates)
        branch->immediates[i++] = immediate;
    branch->setFlag(NodeFlag::ControlTransfer);
    if (immediates.size())
        branch->setFlag(NodeFlag::HasImmediate);
    branch->setRegisterClass(registerClassOf(dt));
    branch->successorType = 9;
    branch->link = nullptr;
    branch->link2 = nullptr;
    branch->trueTarget = trueTarget;
    branch->falseTarget = falseTarget;
    branch->trueModeWord = trueMode ? *trueMode : 0;
    branch->falseModeWord = falseMode ? *falseMode : 0;
    return branch;
}

#define HELIART_TWO_OPERAND_BRANCH(name, kind, dt)                                             \
    AbstractBranch* GenericExpressionInterfaceIRMkI::name(Expression* a, Expression* b,        \
                                                          uint32_t trueTarget, Targets trueMode, \
                                                          uint32_t falseTarget,                \
                                                          Targets falseMode)                   \
    {                                                                                          \
        return makeBranchNode(kind, {a, b}, {}, dt, trueTarget, trueMode, falseTarget,         \
                              falseMode);                                                      \
    }
HELIART_TWO_OPERAND_BRANCH(makeBranchEqual, E::BranchEqual, 0)
HELIART_TWO_OPERAND_BRANCH(makeBranchNotEqual, E::BranchNotEqual, 0)
HELIART_TWO_OPERAND_BRANCH(makeBranchLessThan, E::BranchLessThan, 0)
HELIART_TWO_OPERAND_BRANCH(makeBranchLessOrEqual, E::BranchLessOrEqual, 0)
HELIART_TWO_OPERAND_BRANCH(makeFloatBranchEqual, E::FloatBranchEqual, kDoubleFloat)
HELIART_TWO_OPERAND_BRANCH(makeFloatBranchLessThan, E::FloatBranchLessThan, kDoubleFloat)
HELIART_TWO_OPERAND_BRANCH(makeFloatBranchLessOrGreater, E::FloatBranchLessOrGreater, kDoubleFloat)
HELIART_TWO_OPERAND_BRANCH(makeFloatBranchLessOrEqual, E::FloatBranchLessOrEqual, kDoubleFloat)
HELIART_TWO_OPERAND_BRANCH(makeBranchAndNonZero, E::BranchAndNonZero, 0)
HELIART_TWO_OPERAND_BRANCH(makeBranchAndZero, E::BranchAndZero, 0)
HELIART_TWO_OPERAND_BRANCH(makeBranchOrNonZero, E::BranchOrNonZero, 0)
HELIART_TWO_OPERAND_BRANCH(makeBranchOrZero, E::BranchOrZero, 0)
HELIART_TWO_OPERAND_BRANCH(makeBranchAndBit, E::BranchAndBit, 0)
#undef HELIART_TWO_OPERAND_BRANCH

#define HELIART_IMMEDIATE_BRANCH(name, kind)                                                   \
    AbstractBranch* GenericExpressionInterfaceIRMkI::name(Expression* x, uint32_t k,           \
                                                          uint32_t trueTarget, Targets trueMode, \
                                                          uint32_t falseTarget,                \
                                                          Targets falseMode)                   \
    {                                                                                          \
        return makeBranchNode(kind, {x}, {k}, 0, trueTarget, trueMode, falseTarget, falseMode); \
    }
HELIART_IMMEDIATE_BRANCH(makeBranchAndImmediate, E::BranchAndImm)
HELIART_IMMEDIATE_BRANCH(makeBranchEqualImmediate, E::BranchEqualImm)
HELIART_IMMEDIATE_BRANCH(makeBranchNotEqualImmediate, E::BranchNotEqualImm)
HELIART_IMMEDIATE_BRANCH(makeBranchGreaterThanImmediate, E::BranchGreaterThanImm)
HELIART_IMMEDIATE_BRANCH(makeBranchGreaterOrEqualImmediate, E::BranchGreaterOrEqualImm)
HELIART_IMMEDIATE_BRANCH(makeBranchLessThanImmediate, E::BranchLessThanImm)
HELIART_IMMEDIATE_BRANCH(makeBranchLessOrEqualImmediate, E::BranchLessOrEqualImm)
HELIART_IMMEDIATE_BRANCH(makeBranchBitTest, E::BranchBitTest)
#undef HELIART_IMMEDIATE_BRANCH

AbstractBranch* GenericExpressionInterfaceIRMkI::makeBranchOnValue(Expression* x,
                                                                   uint32_t trueTarget,
                                                                   Targets trueMode,
                                                                   uint32_t falseTarget,
                                                                   Targets falseMode)
{
    return makeBranchNode(E::BranchOnValue, {x}, {}, 0, trueTarget, trueMode, falseTarget,
                          falseMode);
}

AbstractBranch* GenericExpressionInterfaceIRMkI::makeFusedBranch(Expression* cond, Expression*,
                                                                 uint32_t trueTarget,
                                                                 Targets trueMode,
                                                                 uint32_t falseTarget,
                                                                 Targets falseMode)
{
    uint32_t dt = cond->destinationType;
    switch (cond->expressionType) {
    case E::NotEqual:
        return makeBranchNode(E::BranchEqual, {op0(cond), op1(cond)}, {}, dt, trueTarget, trueMode,
                              falseTarget, falseMode);
    case E::Equal:
        return makeBranchNode(E::BranchNotEqual, {op0(cond), op1(cond)}, {}, dt, trueTarget,
                              trueMode, falseTarget, falseMode);
    case E::LessThan:
        return makeBranchNode(E::BranchLessOrEqual, {op1(cond), op0(cond)}, {}, dt, trueTarget,
                              trueMode, falseTarget, falseMode);
    case E::LessOrEqual:
        return makeBranchNode(E::BranchLessThan, {op1(cond), op0(cond)}, {}, dt, trueTarget,
                              trueMode, falseTarget, falseMode);
    // The negation of an ordered floating compare also holds for unordered operands: exchange
    // the targets instead of inverting the test.
    case E::FloatEqual:
        return makeBranchNode(E::FloatBranchEqual, {op0(cond), op1(cond)}, {}, kDoubleFloat,
                              falseTarget, falseMode, trueTarget, trueMode);
    case E::FloatLessOrEqual:
        return makeBranchNode(E::FloatBranchLessOrEqual, {op0(cond), op1(cond)}, {}, kDoubleFloat,
                              falseTarget, falseMode, trueTarget, trueMode);
    case E::FloatLessThan:
        return makeBranchNode(E::FloatBranchLessThan, {op0(cond), op1(cond)}, {}, kDoubleFloat,
                              falseTarget, falseMode, trueTarget, trueMode);
    case E::FloatLessOrGreater:
        return makeBranchNode(E::FloatBranchLessOrGreater, {op0(cond), op1(cond)}, {},
                              kDoubleFloat, falseTarget, falseMode, trueTarget, trueMode);
    default:
        return makeBranchNode(E::BranchZero, {cond}, {0}, 0, trueTarget, trueMode, falseTarget,
                              falseMode);
    }
}

namespace {
// The constant of a compare operand (k, or k behind the compare's sign extension).
bool constantOperandValue(Expression* x, uint32_t* k)
{
    if (isType(x, E::SignExtendTo64))
        x = op0(x);
    if (!isConstant(x))
        return false;
    *k = uint32_t(x->constantValue());
    return true;
}
} // namespace

// A compare whose first operand is the constant (k < x, k <= x: the x86 "above" and "greater"
// conditions) branches on x against an immediate, with the targets exchanged for the negation:
// k < x is not (x <= k), k <= x is not (x < k). Null where the constant does not fit.
AbstractBranch* GenericExpressionInterfaceIRMkI::makeBranchOnConstantFirst(
    Expression* cond, bool negate, uint32_t trueTarget, Targets trueMode, uint32_t falseTarget,
    Targets falseMode)
{
    const bool less = isType(cond, E::LessThan);
    if ((!less && !isType(cond, E::LessOrEqual)) || cond->operandCount != 2)
        return nullptr;
    uint32_t k = 0;
    if (!constantOperandValue(op0(cond), &k) || isConstant(op1(cond)))
        return nullptr;
    const bool isSigned = cond->destinationType == kSigned;
    if (less ? !(isSigned ? fits16Next(k) : fitsU16Next(k)) : !(isSigned ? fits16(k) : fitsU16(k)))
        return nullptr;
    // Negated, k < x is x <= k and k <= x is x < k: the targets stay; otherwise they exchange.
    if (!negate) {
        std::swap(trueTarget, falseTarget);
        std::swap(trueMode, falseMode);
    }
    Expression* x = op1(cond);
    AbstractBranch* branch =
        less ? makeBranchLessOrEqualImmediate(x, k, trueTarget, trueMode, falseTarget, falseMode)
             : makeBranchLessThanImmediate(x, k, trueTarget, trueMode, falseTarget, falseMode);
    branch->destinationType = cond->destinationType;
    return branch;
}

AbstractBranch* GenericExpressionInterfaceIRMkI::makeConditionalBranch(Expression* cond,
                                                                       uint32_t trueTarget,
                                                                       Targets trueMode,
                                                                       uint32_t falseTarget,
                                                                       Targets falseMode)
{
#define TARGETS trueTarget, trueMode, falseTarget, falseMode
    AbstractBranch* branch = nullptr;
    bool fused = false;
    if (!context().settings.fuseCompareBranches) {
        branch = makeBranchOnValue(cond, TARGETS);
    } else {
        Expression* a = cond->operandCount > 0 ? op0(cond) : nullptr;
        Expression* b = cond->operandCount > 1 ? op1(cond) : nullptr;
        uint32_t k = cond->immediates[0];
        switch (cond->expressionType) {
        case E::LogicalAnd:
            branch = makeBranchAndNonZero(a, b, TARGETS);
            break;
        case E::AndImm:
            branch = makeBranchAndImmediate(a, k, TARGETS);
            break;
        case E::Equal:
            branch = makeBranchEqual(a, b, TARGETS);
            break;
        case E::FloatEqual:
            branch = makeFloatBranchEqual(a, b, TARGETS);
            break;
        case E::EqualImm:
            branch = makeBranchEqualImmediate(a, k, TARGETS);
            break;
        case E::GreaterOrEqualImm:
            branch = makeBranchGreaterOrEqualImmediate(a, k, TARGETS);
            break;
        case E::GreaterThanImm:
            branch = makeBranchGreaterThanImmediate(a, k, TARGETS);
            break;
        case E::LessOrEqual:
            branch = makeBranchOnConstantFirst(cond, false, TARGETS);
            if (!branch)
                branch = makeBranchLessOrEqual(a, b, TARGETS);
            break;
        case E::LessOrEqualImm:
            branch = makeBranchLessOrEqualImmediate(a, k, TARGETS);
            break;
        case E::LessThan:
            branch = makeBranchOnConstantFirst(cond, false, TARGETS);
            if (!branch)
                branch = makeBranchLessThan(a, b, TARGETS);
            break;
        case E::LessThanImm:
            branch = makeBranchLessThanImmediate(a, k, TARGETS);
            break;
        case E::NotEqual:
            branch = makeBranchNotEqual(a, b, TARGETS);
            break;
        case E::NotEqualImm:
            branch = makeBranchNotEqualImmediate(a, k, TARGETS);
            break;
        case E::LogicalNot:
            branch = makeBranchOnConstantFirst(a, true, TARGETS);
            if (!branch)
                branch = makeFusedBranch(a, nullptr, TARGETS);
            fused = true;
            break;
        case E::LogicalOr:
            branch = makeBranchOrNonZero(a, b, TARGETS);
            break;
        case E::ShiftRightImm:
            branch = makeBranchBitTest(a, k, TARGETS);
            break;
        case E::FloatLessOrEqual:
            branch = makeFloatBranchLessOrEqual(a, b, TARGETS);
            break;
        case E::FloatLessThan:
            branch = makeFloatBranchLessThan(a, b, TARGETS);
            break;
        case E::FloatLessOrGreater:
            branch = makeFloatBranchLessOrGreater(a, b, TARGETS);
            break;
        default:
            branch = makeBranchOnValue(cond, TARGETS);
            break;
        }
    }
#undef TARGETS
    uint32_t dt = fused ? branch->destinationType : cond->destinationType;
    branch->destinationType = dt;
    if (dt <= 1)
        branch->setRegisterClass(0);
    else if (dt >= 3 && dt <= 6)
        branch->setRegisterClass(registerClassOf(dt));
    branch->sizeType = cond->sizeType;
    return branch;
}
