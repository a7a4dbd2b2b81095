// Branch builders: basic-block branches on values, fused compare-and-branch in group blocks.
#include "IRTestSupport.h"

#include "irConstructor/common/BlockExitBuilder.h"

namespace {

using E = ExpressionType;

// Checks which branch node the builder makes for a condition, and where its two targets end up.
// Each test builds a condition through b and turns it into a branch, either with branchOn or
// through BlockExitBuilder, then inspects the node's kind, operands, immediate and destinations.
// Setting fuseCompareBranches in the context before the branch is built lets the compare merge
// into the branch; tests that leave it alone expect a branch on the condition's value. The last
// tests cover constant conditions, the installing of an exit in the context, and direct builder
// calls that skip simplification.
class BranchBuilderTest : public IRTest {
protected:
    // The true and false sides get different addresses and different modes, so a test can tell
    // when the builder has exchanged them and whether each mode moved with its address.
    AbstractBranch* branchOn(Expression* cond)
    {
        return builder().makeConditionalBranch(cond, 0x100, &trueMode, 0x200, &falseMode);
    }
    // Bound while the fixture is constructed, before gtest calls SetUp.
    GenericExpressionInterfaceIRMkI& b = builder();
    uint64_t trueMode = 0x11;
    uint64_t falseMode = 0x22;
};

TEST_F(BranchBuilderTest, BasicBlocksBranchOnTheConditionValue)
{
    Expression* lt = b.makeLessThan(1, reg(0), reg(1));
    AbstractBranch* branch = branchOn(lt);
    EXPECT_EQ(branch->expressionType, E::BranchOnValue);
    EXPECT_EQ(branch->operands[0], lt);
    EXPECT_EQ(branch->destinationType, 1u);
    EXPECT_TRUE(branch->isConditionalBranch());
    EXPECT_TRUE(branch->hasFlag(NodeFlag::ControlTransfer));
    EXPECT_EQ(branch->getTrueDest(), 0x100u);
    EXPECT_EQ(branch->getFalseDest(), 0x200u);
    EXPECT_EQ(branch->trueModeWord, 0x11u);
    EXPECT_EQ(branch->falseModeWord, 0x22u);
}

TEST_F(BranchBuilderTest, GroupBlocksFuseTheCompare)
{
    context->settings.fuseCompareBranches = true;
    Expression* lt = b.makeLessThan(1, reg(0), reg(1));
    AbstractBranch* branch = branchOn(lt);
    EXPECT_EQ(branch->expressionType, E::BranchLessThan);
    // The fused branch takes over the compare's own operands, so it refers to the register and no
    // longer to the compare node.
    EXPECT_EQ(branch->operands[0], lt->operands[0]);
    EXPECT_EQ(branch->destinationType, 1u);
    AbstractBranch* immediate = branchOn(b.makeLessThanImmediate(0, reg(2, kUnsigned, kSize16), 5));
    EXPECT_EQ(immediate->expressionType, E::BranchLessThanImm);
    EXPECT_EQ(immediate->immediates[0], 5u);
    EXPECT_EQ(immediate->destinationType, 0u);
    // The register is read differently from the one above, yet the expected type again equals the
    // first argument of the compare.
    AbstractBranch* unsignedImmediate = branchOn(b.makeLessThanImmediate(1, reg(2), 5));
    EXPECT_EQ(unsignedImmediate->destinationType, 1u);
    // A plain register has no compare to merge, so the branch stays on the value even with fusing
    // on.
    AbstractBranch* value = branchOn(reg(3));
    EXPECT_EQ(value->expressionType, E::BranchOnValue);
    // An unsigned shift right by 31 leaves only bit 31, so asking whether the result is non-zero
    // is the same as testing that bit.
    AbstractBranch* bitTest = branchOn(b.makeShiftRightImmediate(1, reg(4), 31));
    EXPECT_EQ(bitTest->expressionType, E::BranchBitTest);
    EXPECT_EQ(bitTest->immediates[0], 31u);
    EXPECT_EQ(bitTest->destinationType, 1u);
}

TEST_F(BranchBuilderTest, NegatedFloatingCompareExchangesTheTargets)
{
    context->settings.fuseCompareBranches = true;
    Expression* x = reg(128, kDoubleFloat, kSize64);
    Expression* y = reg(132, kDoubleFloat, kSize64);
    Expression* lt = b.makeFloatLessThan(x, y);
    // For floats, not (x < y) cannot be rewritten as y <= x: with a NaN operand both compares are
    // false. The builder has to keep the test and exchange the targets instead.
    AbstractBranch* branch = branchOn(b.makeLogicalNot(2, lt));
    EXPECT_EQ(branch->expressionType, E::FloatBranchLessThan);
    EXPECT_EQ(branch->operands[0], x);
    EXPECT_EQ(branch->getTrueDest(), 0x200u);
    EXPECT_EQ(branch->getFalseDest(), 0x100u);
    EXPECT_EQ(branch->trueModeWord, 0x22u);
}

TEST_F(BranchBuilderTest, NegatedIntegerCompareInvertsTheTest)
{
    context->settings.fuseCompareBranches = true;
    Expression* x = reg(0);
    // The negated operand here is a plain register: its negation is true exactly when the register
    // is zero, so the test itself changes to BranchZero.
    AbstractBranch* branch = branchOn(b.makeLogicalNot(2, reg(5)));
    EXPECT_EQ(branch->expressionType, E::BranchZero);
    // Compares node addresses, so it relies on a second read of register 5 returning the same
    // node.
    EXPECT_EQ(branch->operands[0], reg(5));
    (void)x;
}

// k < x and k <= x (the constant first, as the x86 "above" and "greater" conditions come)
// branch on x against the immediate: the negation's test, with the targets exchanged.
TEST_F(BranchBuilderTest, ConstantFirstCompareBranchesOnTheImmediate)
{
    context->settings.fuseCompareBranches = true;
    struct Case {
        uint32_t dt;
        bool less; // k < x, else k <= x
        uint32_t k;
        bool negated;
        ExpressionType kind;
        bool exchanged;
    };
    // k < x is the negation of x <= k, and k <= x that of x < k, so the immediate form exchanges
    // the targets. A negated condition exchanges them again, which cancels out. The immediate must
    // fit 16 bits, signed for dt 0 and unsigned for dt 1, and x <= k also needs k + 1 to fit:
    // 0xfffe passes with dt 1 because 0xffff still fits, while 0xffff does not.
    const Case cases[] = {
        {1, true, 1, false, E::BranchLessOrEqualImm, true},
        {1, false, 1, false, E::BranchLessThanImm, true},
        {0, true, 0xffffffffu, false, E::BranchLessOrEqualImm, true},
        {0, false, 0xffff8000u, false, E::BranchLessThanImm, true},
        {1, true, 0xfffe, false, E::BranchLessOrEqualImm, true},
        {1, false, 0xffff, false, E::BranchLessThanImm, true},
        {0, true, 7, true, E::BranchLessOrEqualImm, false},
        {1, false, 7, true, E::BranchLessThanImm, false},
        // Constants beyond the immediate (k + 1 for x <= k) keep the register compare.
        {1, true, 0xffff, false, E::BranchLessThan, false},
        {0, true, 0x7fff, false, E::BranchLessThan, false},
        {0, false, 0x8000, false, E::BranchLessOrEqual, false},
        {1, false, 0x10000, true, E::BranchLessThan, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "dt " << t.dt << " less " << t.less << " k " << t.k
                                        << " negated " << t.negated);
        Expression* x = reg(0);
        Expression* cond = t.less ? b.makeLessThan(t.dt, c(t.k), x) : b.makeLessOrEqual(t.dt, c(t.k), x);
        AbstractBranch* branch = branchOn(t.negated ? b.makeLogicalNot(2, cond) : cond);
        EXPECT_EQ(branch->expressionType, t.kind);
        EXPECT_EQ(branch->destinationType, t.dt);
        const bool immediate = t.kind == E::BranchLessThanImm || t.kind == E::BranchLessOrEqualImm;
        if (immediate) {
            // The node stores k itself even for x <= k; the k + 1 affects only whether the
            // immediate form is allowed.
            EXPECT_EQ(branch->immediates[0], t.k);
            // The constant was built as the first operand, so x is the compare's operand 1 but the
            // branch's operand 0.
            EXPECT_EQ(branch->operands[0], cond->operands[1]);
        }
        EXPECT_EQ(branch->getTrueDest(), t.exchanged ? 0x200u : 0x100u);
        EXPECT_EQ(branch->getFalseDest(), t.exchanged ? 0x100u : 0x200u);
        EXPECT_EQ(branch->trueModeWord, t.exchanged ? 0x22u : 0x11u);
    }
}

TEST_F(BranchBuilderTest, ConstantConditionsNeverMakeABranch)
{
    BlockExitBuilder exits;
    BasicBlock* block = directory.findOrCreateBlock(0x50, 0);
    // Taken before either constant is made, so the limit of four nodes at the end covers both
    // constants and both exits together.
    uint32_t before = context->nodePool.nodeCount();
    Expression* one = c(1);
    AbstractSuccessor* taken = exits.plantConditionalExit(block, one, 0x100, &trueMode, 0x200,
                                                          &falseMode, context.get());
    EXPECT_TRUE(taken->isBlockExit());
    // Looking up the same address and mode again must return the block the exit already points to,
    // so comparing pointers is enough.
    EXPECT_EQ(taken->successor, directory.findOrCreateBlock(0x100, 0x11));
    AbstractSuccessor* notTaken = exits.plantConditionalExit(block, c(0), 0x100, &trueMode, 0x200,
                                                             &falseMode, context.get());
    EXPECT_EQ(notTaken->successor, directory.findOrCreateBlock(0x200, 0x22));
    EXPECT_LE(context->nodePool.nodeCount() - before, 4u);
}

TEST_F(BranchBuilderTest, ConditionalExitInstallsTheBranchWithBothSuccessors)
{
    BlockExitBuilder exits;
    BasicBlock* block = directory.findOrCreateBlock(0x50, 0);
    Expression* cond = b.makeEqual(2, reg(0), reg(1));
    AbstractSuccessor* branch = exits.plantConditionalExit(block, cond, 0x100, &trueMode, 0x200,
                                                           &falseMode, context.get());
    // Planting the exit also records it in the context as the current exit; the test does not do
    // that itself.
    EXPECT_EQ(context->currentExit, branch);
    EXPECT_EQ(branch->successor, directory.findOrCreateBlock(0x100, 0x11));
    EXPECT_EQ(branch->falseSuccessor, directory.findOrCreateBlock(0x200, 0x22));
    // Only the branch may count as a user of the condition.
    EXPECT_EQ(cond->useCount, 1);
}

TEST_F(BranchBuilderTest, DirectBuildersFoldNothing)
{
    // Comparing the constant 3 with 3 is always true, yet a direct call must still produce the
    // branch node.
    AbstractBranch* equal = b.makeBranchEqualImmediate(c(3), 3, 1, nullptr, 2, nullptr);
    EXPECT_EQ(equal->expressionType, E::BranchEqualImm);
    EXPECT_EQ(equal->sizeType, uint32_t(kNotSized));
    EXPECT_TRUE(equal->hasFlag(NodeFlag::HasImmediate));
    AbstractBranch* floating = b.makeFloatBranchEqual(reg(0), reg(1), 1, nullptr, 2, nullptr);
    EXPECT_EQ(floating->destinationType, uint32_t(kDoubleFloat));
    // Two calls with identical arguments must give two nodes: branches are not shared the way
    // equal expressions can be.
    EXPECT_NE(b.makeBranchEqual(reg(0), reg(1), 1, nullptr, 2, nullptr),
              b.makeBranchEqual(reg(0), reg(1), 1, nullptr, 2, nullptr));
}

} // namespace
