// Random IR built through the folding builder, generated, run, and compared with the reference
// evaluator: values (the low 32 bits of 32-bit results, 64-bit results whole) and branches, in
// basic-block form and through the group-block form. Bounded; the seed is printed.
#include "NodeRunSupport.h"

#include "../ir/IRTestSupport.h"

#include <random>

namespace {

using E = ExpressionType;
typedef PpcInstructions P;
typedef uint32_t u32;

// Draws random expression trees, and through interesting() the register values too, from one
// generator, so a test's input follows from its seed. value and condition call each other with a
// falling depth, leaf ends a path, and divide reshapes its divisor so that the result is defined.
// The nodes go through the folding builder, so the tree that comes back may differ from the one
// drawn.
class TreeMaker {
public:
    TreeMaker(GenericExpressionInterfaceIRMkI& b, uint32_t seed) : b_(b), rng_(seed) {}

    // The distribution includes both bounds, hence n - 1. n must not be 0: the unsigned
    // subtraction would wrap and let through every 32-bit value.
    u32 pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng_); }

    // One draw in three is a plain random word and the rest come from the table, so each of its 18
    // entries turns up about once in 27 draws (2/3 * 1/18).
    u32 interesting()
    {
        static const u32 values[] = {0,          1,          2,          31,         32,         33,
                                     63,         0xFF,       0x7FFF,     0x8000,     0xFFFF,     0x10000,
                                     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF8000, 0x00FFFF00};
        return pick(3) == 0 ? u32(rng_()) : values[pick(sizeof values / sizeof values[0])];
    }

    // A quarter of the leaves are constants, which give the builder something to fold. The others
    // read registers 0 to 7, the ones setRegisters fills; a wider range here needs a longer loop
    // there.
    Expression* leaf()
    {
        if (pick(4) == 0)
            return b_.makeConstant(interesting());
        return b_.readRegister32(pick(8), kPlainBits);
    }

    // A value tree; Not, Neg, Sub and carrying adds leave unclean upper halves behind them.
    Expression* value(int depth)
    {
        if (depth <= 0 || pick(6) == 0)
            return leaf();
        const u32 dt = pick(3);
        Expression* a = value(depth - 1);
        switch (pick(22)) {
        case 0: return b_.makeAdd(dt, a, value(depth - 1));
        case 1: return b_.makeSubtract(dt, a, value(depth - 1));
        case 2: return b_.makeMultiply(dt, a, value(depth - 1));
        case 3: return b_.makeAnd(dt, a, value(depth - 1));
        case 4: return b_.makeOr(dt, a, value(depth - 1));
        case 5: return b_.makeXor(dt, a, value(depth - 1));
        case 6: return b_.makeNot(dt, a);
        case 7: return b_.makeNegate(dt, a);
        case 8: return b_.makeShiftLeft(dt, a, value(depth - 1));
        case 9: return b_.makeShiftRight(dt, a, value(depth - 1));
        case 10: return b_.makeRotateLeft(dt, a, value(depth - 1));
        case 11: return b_.makeAddImmediate(dt, a, interesting());
        case 12: return b_.makeAndImmediate(dt, a, interesting());
        case 13: return b_.makeOrImmediate(dt, a, interesting());
        case 14: return b_.makeXorImmediate(dt, a, interesting());
        case 15: return b_.makeMultiplyImmediate(dt, a, interesting());
        // Counts run from 0 to 39, so one in five is 32 or more, and both sides have to agree on
        // counts past the word's width too.
        case 16: return b_.makeShiftLeftImmediate(dt, a, pick(40));
        case 17: return b_.makeShiftRightImmediate(dt, a, pick(40));
        // Only selectors 0 and 1 are drawn, because the upper half of a product depends on the
        // sign: 0xFFFFFFFF * 0xFFFFFFFF has the upper half 0 when signed and 0xFFFFFFFE when
        // unsigned.
        case 18: return b_.makeMultiplyHigh(pick(2), a, value(depth - 1));
        case 19: return divide(a, value(depth - 1));
        case 20: return b_.makeRotateLeftImmediate(dt, a, pick(40));
        default: return condition(depth - 1);
        }
    }

    // Divisors that are never 0, and signed ones never -1 (the overflowing case is not x86's).
    Expression* divide(Expression* a, Expression* d)
    {
        const u32 sign = pick(2);
        // The signed mask leaves 15 bits and the OR sets the lowest, so 0xFFFFFFFF becomes 0x7FFF
        // and 0 becomes 1. Unsigned needs the OR alone, since 0xFFFFFFFF is an ordinary divisor
        // there.
        Expression* divisor = sign == kSigned ? b_.makeOrImmediate(2, b_.makeAndImmediate(2, d, 0x7FFF), 1)
                                              : b_.makeOrImmediate(2, d, 1);
        return pick(2) ? b_.makeDivide(sign, a, divisor) : b_.makeRemainder(sign, a, divisor);
    }

    Expression* condition(int depth)
    {
        const u32 dt = pick(2); // 0 signed, 1 unsigned
        Expression* a = value(depth);
        switch (pick(13)) {
        case 0: return b_.makeEqual(2, a, value(depth));
        case 1: return b_.makeNotEqual(2, a, value(depth));
        case 2: return b_.makeLessThan(dt, a, value(depth));
        case 3: return b_.makeLessOrEqual(dt, a, value(depth));
        case 4: return b_.makeGreaterThan(dt, a, value(depth));
        case 5: return b_.makeGreaterOrEqual(dt, a, value(depth));
        case 6: return b_.makeEqualImmediate(2, a, interesting());
        case 7: return b_.makeNotEqualImmediate(2, a, interesting());
        case 8: return b_.makeLessThanImmediate(dt, a, interesting());
        case 9: return b_.makeLessOrEqualImmediate(dt, a, interesting());
        case 10: return b_.makeLogicalNot(2, condition(depth - 1 < 0 ? 0 : depth - 1));
        // Depth does not bound these, chance does: at depth 0 a condition asks for 5/13 further
        // ones on average (one in case 10, two each in the last two cases). That must stay below 1
        // for the recursion to end.
        case 11: return b_.makeLogicalOr(2, condition(0), condition(0));
        default: return b_.makeLogicalAnd(2, condition(0), condition(0));
        }
    }

private:
    GenericExpressionInterfaceIRMkI& b_;
    std::mt19937 rng_;
};

// Takes the place of a BasicBlock as an exit's successor. The cast checks nothing, so the layout
// matters: targetCode lies at byte 8, after two 32-bit words, and nothing follows byte 16.
struct FakeBlock {
    uint32_t trigger;
    uint32_t pad;
    uint64_t targetCode;
};

class DifferentialTest : public NodeRunFixture {
protected:
    static constexpr uint32_t kTakenSlot = 62;
    // Then the 32-bit call-out words (112 on are the 64-bit integer images of the x87 registers).
    static uint32_t fieldOf(size_t i) { return i < 28 ? kResult + uint32_t(i) : 168 + uint32_t(i - 28); }

    // Gives the register block and the evaluator the same values; a difference after the run then
    // comes from the expressions and not from their inputs.
    void setRegisters(TreeMaker& maker, ReferenceEvaluator& evaluator)
    {
        for (u32 r = 0; r < 8; ++r) {
            const u32 v = maker.interesting();
            block_.setSlot(r, v);
            evaluator.registers[r] = v;
        }
    }

    // Plants a store of value to byte 248 (4 * 62) off r12. It overwrites r0, and li takes a
    // signed 16-bit immediate, so value has to be small.
    void markPath(uint32_t value)
    {
        backEnd_.emit(P::li(Gpr(0), int32_t(value)));
        backEnd_.emit(P::stw(Gpr(0), int32_t(4 * kTakenSlot), Gpr(12)));
    }

    FakeBlock trueBlock_ = {0, 0, 0}, falseBlock_ = {0, 0, 0};
};

// Values and a block exit on a condition, in basic blocks.
TEST_F(DifferentialTest, RandomTreesAndBlockExitsAgreeWithTheEvaluator)
{
    const uint32_t seed = uint32_t(std::random_device()());
    std::printf("differential seed %u\n", seed);
    // The maker lives across all rounds and its generator is not seeded again, so repeating a
    // failing round means using the printed seed and running the rounds before it as well.
    TreeMaker maker(b(), seed);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
        freshBlock();
        ReferenceEvaluator evaluator;
        setRegisters(maker, evaluator);
        std::vector<Expression*> values;
        for (int i = 0; i < 6; ++i)
            values.push_back(maker.value(4));
        Expression* wideValue = b().makeSignExtendTo64(2, maker.value(3));
        Expression* cond = maker.condition(2);
        for (size_t i = 0; i < values.size(); ++i)
            b().setRegDef(fieldOf(i), values[i]);
        b().setRegDef(96, wideValue);
        AbstractBranch* exit = b().makeConditionalBranch(cond, 0x1000, nullptr, 0x2000, nullptr);
        exit->successor = reinterpret_cast<BasicBlock*>(&trueBlock_);
        exit->falseSuccessor = reinterpret_cast<BasicBlock*>(&falseBlock_);
        exit->useCount = 1;
        exit->operands[0]->addUse();

        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        generateThroughDriver(false);
        const TargetAddress stub = plantEpilogue(true);
        // The stub's address is known only once the epilogue is planted, after the exit itself.
        // Both blocks lead to the same stub, so the way taken shows only in the block address left
        // in kExitSlot.
        trueBlock_.targetCode = falseBlock_.targetCode = stub;
        run(entry);

        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(uint32_t(evaluator.evaluate(values[i])), block_.slot(fieldOf(i))) << "value " << i;
        // All 64 bits count here: a wrong upper half below the sign extension fails this check,
        // while the 32-bit comparisons above would let it pass.
        EXPECT_EQ(evaluator.evaluate(wideValue), block_.slot64(96)) << "the 64-bit value";
        const bool holds = uint32_t(evaluator.evaluate(exit->operands[0])) != 0;
        EXPECT_EQ(reinterpret_cast<uint64_t>(holds ? &trueBlock_ : &falseBlock_), block_.slot64(kExitSlot));
        // If the evaluator met a node type it does not know, its results mean nothing, so the test
        // stops instead of going on to the next round.
        ASSERT_FALSE(evaluator.unknownNodeSeen) << "type " << toU32(evaluator.unknownType);
    }
}

// Conditions fused into the branch kinds of group blocks, planted through the group-block form
// with either bool.
TEST_F(DifferentialTest, FusedGroupBlockBranchesAgreeWithTheEvaluator)
{
    const uint32_t seed = uint32_t(std::random_device()());
    std::printf("differential seed %u\n", seed);
    TreeMaker maker(b(), seed);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
        freshBlock(true);
        ReferenceEvaluator evaluator;
        setRegisters(maker, evaluator);
        Expression* cond = maker.condition(2);
        AbstractBranch* branch = b().makeConditionalBranch(cond, 0x1000, nullptr, 0x2000, nullptr);
        branch->useCount = 1;
        // A fused branch may hold the compare's own operands instead of one truth value, so each
        // operand's use is counted, and the evaluator judges the whole branch further down.
        for (uint32_t i = 0; i < branch->operandCount; ++i)
            branch->operands[i]->addUse();
        const bool invert = maker.pick(2) != 0;

        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        generateAllButBranch(branch);
        const Tlabel taken = backEnd_.newLabel(), done = backEnd_.newLabel();
        static_cast<ShapedBranch*>(branch)->generateGroupBlockBranchHeavy(invert, taken);
        // The fall-through path stores 0 and must jump over the taken path; without that jump it
        // would run on into the second store and leave 1 in the slot every time.
        markPath(0);
        backEnd_.plantBranchPlaceholder(done);
        backEnd_.defineLabel(taken, 0);
        markPath(1);
        backEnd_.defineLabel(done, 0);
        plantEpilogue(false);
        run(entry);

        const bool holds = evaluator.branchCondition(branch);
        ASSERT_FALSE(evaluator.unknownNodeSeen) << "type " << toU32(evaluator.unknownType);
        // With invert set the branch is taken when the condition fails: a condition that holds
        // gives 0 with invert and 1 without.
        EXPECT_EQ(uint32_t(holds != invert), block_.slot(kTakenSlot))
            << "branch type " << toU32(branch->expressionType) << " bool " << invert;
    }
}

} // namespace
