// Conditional branch nodes: the conditional exit of an ordinary block, and the group-block form
// of every branch kind (a compare into cr0 and a conditional branch placeholder to a label).
#ifndef HELIART_CODEGENERATOR_TPPC_BRANCHNODES_H
#define HELIART_CODEGENERATOR_TPPC_BRANCHNODES_H

#include "codeGenerator/Tppc/NodeEmission.h"
#include "codeGenerator/common/StatementShapes.h"

// How a branch kind sets cr0 before its placeholder.
enum class BranchCompare : uint8_t {
    AndImmediate,      // I0 masks A
    AndRegisters,      // A & B
    OrRegisters,       // A | B
    ZeroTest,          // A against 0
    EqualRegisters,    // cmpw A, B
    SignedImmediate,   // A against I0, signed
    OrderedImmediate,  // A against I0, signed or unsigned by the value type
    OrderedRegisters,  // A against B, signed or unsigned by the value type
    FloatCompare,      // fcmpu fA, fB
    FloatLessOrEqual,  // fcmpu, then EQ := EQ or LT
    FloatNotEqual,     // fcmpu, then EQ := LT or GT
    BitTest,           // A shifted right by I0
};

struct BranchRule {
    BranchCompare compare;
    BranchCondition whenFalse; // the condition planted with the bool false
    BranchCondition whenTrue;
};

// The compare of the rule into cr0, then the placeholder to `label`.
void plantGroupBlockBranch(AbstractOperation& node, const BranchRule& rule, bool invert, Tlabel label);
// The rule of an ordered compare branch kind (against a register or an immediate), else null.
const BranchRule* groupBranchRule(ExpressionType kind);
// The rule's compare over all 64 bits (cmpd or cmpld, cmpdi or cmpldi), then the placeholder to
// `label`: for the ordered kinds only, with an immediate that fits the compare.
void plantWideGroupBlockBranch(AbstractOperation& node, const BranchRule& rule, bool invert,
                               Tlabel label);
// The whole two-way exit where no group code lays out the arms: the compare, then the exit to
// the false successor, or past it to the true one.
void plantTwoWayExit(AbstractSuccessor& node, const BranchRule& rule);

#define HELIART_BRANCH_NODE(Name)                                                         \
    class Name : public ShapedBranch {                                                    \
    public:                                                                               \
        static const BranchRule kRule;                                                    \
        void generate() override { plantTwoWayExit(*this, kRule); }                       \
        void generateGroupBlockBranch(bool invert, Tlabel label) override                 \
        {                                                                                 \
            plantGroupBlockBranch(*this, kRule, invert, label);                           \
        }                                                                                 \
    };

HELIART_BRANCH_NODE(BranchAndImmediateExpr)
HELIART_BRANCH_NODE(BranchAndZeroExpr)
HELIART_BRANCH_NODE(BranchIfZeroExpr)
HELIART_BRANCH_NODE(BranchNotEqualExpr)
HELIART_BRANCH_NODE(FloatBranchEqualExpr)
HELIART_BRANCH_NODE(BranchEqualImmediateExpr)
HELIART_BRANCH_NODE(BranchGreaterThanImmediateExpr)
HELIART_BRANCH_NODE(BranchGreaterOrEqualImmediateExpr)
HELIART_BRANCH_NODE(BranchLessThanExpr)
HELIART_BRANCH_NODE(FloatBranchLessOrEqualExpr)
HELIART_BRANCH_NODE(BranchLessThanImmediateExpr)
HELIART_BRANCH_NODE(BranchLessOrEqualExpr)
HELIART_BRANCH_NODE(FloatBranchLessThanExpr)
HELIART_BRANCH_NODE(FloatBranchNotEqualExpr)
HELIART_BRANCH_NODE(BranchLessOrEqualImmediateExpr)
HELIART_BRANCH_NODE(BranchAndNonZeroExpr)
HELIART_BRANCH_NODE(BranchEqualExpr)
HELIART_BRANCH_NODE(BranchNotEqualImmediateExpr)
HELIART_BRANCH_NODE(BranchOrZeroExpr)
HELIART_BRANCH_NODE(BranchOrNonZeroExpr)
HELIART_BRANCH_NODE(BranchBitTestExpr)

#undef HELIART_BRANCH_NODE

// The conditional exit of an ordinary block: to the false successor when A is 0, else to the
// true successor.
class BranchOnValueExpr : public ShapedBranch {
public:
    static const BranchRule kRule;
    void generate() override { plantTwoWayExit(*this, kRule); }
    void generateGroupBlockBranch(bool invert, Tlabel label) override
    {
        plantGroupBlockBranch(*this, kRule, invert, label);
    }
};

// Has no group-block form.
class GeneratedBranchAndBitExpr : public ShapedBranch {
public:
    void generateGroupBlockBranch(bool invert, Tlabel label) override;
};

#endif
