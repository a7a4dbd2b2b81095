// Branch classes run: every group-block branch taken and not, signed and unsigned, both bools;
// the conditional exit of an ordinary block; divides that meet a zero divisor.
#include "NodeRunSupport.h"

#include <cmath>
#include <limits>

namespace {

using E = ExpressionType;
typedef PpcInstructions P;
typedef uint32_t u32;

// The condition each type plants with the bool false, computed on the low 32 bits here.
bool plantedCondition(E type, u32 valueType, u32 a, u32 b, u32 k)
{
    // Signedness matters only to the orderings and the shift; the equality and and/or cases ignore
    // it. For a = 0xFFFFFFFF and k = 5, signed less-than holds (-1 < 5) and unsigned less-than
    // does not.
    const bool sgn = valueType == kSigned;
    // Every ordering below is built from this one comparison by swapping the operands or negating:
    // greater-than is lt(k, a), less-or-equal is !lt(k, a).
    auto lt = [sgn](u32 x, u32 y) { return sgn ? int32_t(x) < int32_t(y) : x < y; };
    switch (type) {
    case E::BranchAndImm: return (a & k) != 0;
    case E::BranchAndNonZero: return (a & b) != 0;
    case E::BranchZero: return a == 0;
    case E::BranchEqual: return a == b;
    case E::BranchEqualImm: return a == k;
    case E::BranchGreaterOrEqualImm: return !lt(a, k);
    case E::BranchGreaterThanImm: return lt(k, a);
    case E::BranchLessOrEqual: return !lt(b, a);
    case E::BranchLessOrEqualImm: return !lt(k, a);
    case E::BranchLessThan: return lt(a, b);
    case E::BranchLessThanImm: return lt(a, k);
    case E::BranchAndZero: return (a & b) == 0;
    case E::BranchNotEqual: return a != b;
    case E::BranchNotEqualImm: return a != k;
    case E::BranchOrZero: return (a | b) == 0;
    case E::BranchOnValue: return a != 0;
    case E::BranchOrNonZero: return (a | b) != 0;
    // The condition is on all that remains after the shift, not on a single bit. With k = 5, a =
    // 0xFFFF leaves 0x7FF and holds, while a = 1 leaves 0 and does not.
    case E::BranchBitTest: return (sgn ? u32(int32_t(a) >> (k & 31)) : a >> (k & 31)) != 0;
    // A type added to the tables without a condition here fails the test instead of silently
    // expecting "not taken".
    default: ADD_FAILURE() << "no condition for type " << toU32(type); return false;
    }
}

// C++ comparisons with a NaN are false, so an unordered pair satisfies none of these. The
// less-or-greater case is spelled with two comparisons because a != b would be true for a NaN.
bool plantedFloatCondition(E type, double a, double b)
{
    switch (type) {
    case E::FloatBranchEqual: return a == b;
    case E::FloatBranchLessOrEqual: return a <= b;
    case E::FloatBranchLessThan: return a < b;
    case E::FloatBranchLessOrGreater: return a < b || a > b;
    default: ADD_FAILURE(); return false;
    }
}

// One row of the integer tests. operands is 1 or 2 and decides whether slot 1 becomes an operand;
// k is stored in the node for every type but is 0 where the condition does not use it.
struct IntegerBranch {
    E type;
    u32 valueType;
    int operands;
    u32 k;
};

// Several constants lie at the edges of the 16-bit immediates of PowerPC compares. 0xFFFF fits the
// unsigned field of cmplwi but not the signed one of cmpwi, and 0xFFFF8000, which is -32768, is
// the reverse. A new branch type needs a row here and a case in plantedCondition.
const IntegerBranch kIntegerBranches[] = {
    {E::BranchAndImm, 0, 1, 0xFF},          {E::BranchAndImm, 0, 1, 0x80000000},
    {E::BranchAndNonZero, 0, 2, 0},         {E::BranchZero, 0, 1, 0},
    {E::BranchEqual, 0, 2, 0},              {E::BranchEqualImm, 0, 1, 0xFFFF},
    {E::BranchEqualImm, 1, 1, 0xFFFFFFFF},  {E::BranchGreaterOrEqualImm, 1, 1, 0xFFFF},
    {E::BranchGreaterOrEqualImm, 0, 1, 0xFFFF}, {E::BranchGreaterOrEqualImm, 1, 1, 0x80000000},
    {E::BranchGreaterThanImm, 0, 1, 0xFFFF8000}, {E::BranchGreaterThanImm, 1, 1, 1},
    {E::BranchLessOrEqual, 0, 2, 0},        {E::BranchLessOrEqual, 1, 2, 0},
    {E::BranchLessOrEqualImm, 1, 1, 0x10000}, {E::BranchLessOrEqualImm, 0, 1, 0x7FFFFFFF},
    {E::BranchLessThan, 0, 2, 0},           {E::BranchLessThan, 1, 2, 0},
    {E::BranchLessThanImm, 1, 1, 5},        {E::BranchLessThanImm, 0, 1, 0xFFFFFFFF},
    {E::BranchAndZero, 0, 2, 0},            {E::BranchNotEqual, 1, 2, 0},
    {E::BranchNotEqualImm, 0, 1, 0x12345678}, {E::BranchNotEqualImm, 0, 1, 0},
    {E::BranchOrZero, 0, 2, 0},             {E::BranchOnValue, 0, 1, 0},
    {E::BranchOrNonZero, 0, 2, 0},          {E::BranchBitTest, 0, 1, 31},
    {E::BranchBitTest, 1, 1, 31},           {E::BranchBitTest, 1, 1, 0},
    {E::BranchBitTest, 0, 1, 5},
};

// Both sides of the sign boundary and of zero. A one-operand row gives 7 * 2 = 14 runs in the
// group-block test, a two-operand row 7 * 7 * 2 = 98.
const u32 kValues[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFF, 0x12345678};

// Builds branch nodes by hand, plants them between a prologue and an epilogue, and executes the
// result. The path taken is seen only through a marker the generated code stores in the register
// block, so the checks do not depend on which instructions were chosen.
class BranchRunTest : public NodeRunFixture {
protected:
    // Slot that receives the path marker. Slots are 4 bytes, so markPath stores at offset 4 * 62 =
    // 248; the operands of a test must stay out of it.
    static constexpr uint32_t kTakenSlot = 62;

    // Creates a branch with its operands, value type and immediate filled in. The successors are
    // left alone, since the group-block form jumps to a label; runExitOf sets them for an ordinary
    // exit.
    AbstractBranch* branchNode(E type, u32 valueType, std::initializer_list<Expression*> operands, u32 k)
    {
        AbstractBranch* branch = static_cast<AbstractBranch*>(context_->createNode(type));
        branch->destinationType = valueType;
        branch->sizeType = kNotSized;
        branch->operandCount = 0;
        for (Expression* operand : operands) {
            branch->operands[branch->operandCount++] = operand;
            // Each operand is counted as used by the branch, so the use counts match the tree that
            // is generated.
            operand->addUse();
        }
        branch->immediates[0] = k;
        branch->immediateCount = 1;
        branch->useCount = 1;
        return branch;
    }

    // Generates everything but the branch, then its group-block form to a label; the path
    // taken writes 0 or 1 to kTakenSlot. Returns whether the branch was taken.
    bool runGroupBlockBranch(AbstractBranch* branch, bool invert)
    {
        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        // The operands have to be computed before the branch that reads them is planted.
        generateAllButBranch(branch);
        const Tlabel taken = backEnd_.newLabel(), done = backEnd_.newLabel();
        // The cast is unchecked, so only branch types whose node class derives from ShapedBranch
        // may be passed in.
        static_cast<ShapedBranch*>(branch)->generateGroupBlockBranchHeavy(invert, taken);
        markPath(0);
        // Without this jump the fall-through path would run on into the taken path and overwrite
        // its 0 with 1, and every branch would look taken.
        backEnd_.plantBranchPlaceholder(done);
        backEnd_.defineLabel(taken, 0);
        markPath(1);
        backEnd_.defineLabel(done, 0);
        plantEpilogue(false);
        // A start value that is neither 0 nor 1 tells a run that reached no marker from one that
        // was not taken.
        block_.setSlot(kTakenSlot, 0xA5A5A5A5);
        run(entry);
        EXPECT_NE(0xA5A5A5A5u, block_.slot(kTakenSlot)) << "neither path ran";
        return block_.slot(kTakenSlot) == 1;
    }

    // Plants the store of a path marker. It overwrites r0, which is harmless after the branch has
    // been decided, and needs r12 to hold the address of the register block.
    void markPath(uint32_t value)
    {
        backEnd_.emit(P::li(Gpr(0), int32_t(value)));
        backEnd_.emit(P::stw(Gpr(0), int32_t(4 * kTakenSlot), Gpr(12)));
    }
};

TEST_F(BranchRunTest, EveryIntegerBranchTakenAndNotWithBothBools)
{
    for (const IntegerBranch& row : kIntegerBranches)
        for (u32 a : kValues)
            for (u32 bValue : kValues)
                for (bool invert : {false, true}) {
                    // One-operand rows do not read b, so they run only with b = 0 and not seven
                    // times over.
                    if (row.operands == 1 && bValue != 0)
                        continue;
                    freshBlock();
                    block_.setSlot(0, a);
                    block_.setSlot(1, bValue);
                    AbstractBranch* branch = row.operands == 2 ? branchNode(row.type, row.valueType, {reg(0), reg(1)}, row.k)
                                                               : branchNode(row.type, row.valueType, {reg(0)}, row.k);
                    // The comparison with invert works as an exclusive or. For BranchZero with a =
                    // 0 the branch is expected with the bool false and not expected with it true.
                    const bool expected = plantedCondition(row.type, row.valueType, a, bValue, row.k) != invert;
                    EXPECT_EQ(expected, runGroupBlockBranch(branch, invert))
                        << "type " << toU32(row.type) << " value type " << row.valueType << std::hex << " a=0x" << a
                        << " b=0x" << bValue << " k=0x" << row.k << " bool " << invert;
                }
}

TEST_F(BranchRunTest, FloatBranchesIncludingUnorderedOperands)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {-1.0, 0.0, 1.5, nan};
    for (E type : {E::FloatBranchEqual, E::FloatBranchLessOrEqual, E::FloatBranchLessThan, E::FloatBranchLessOrGreater})
        for (double a : values)
            for (double bValue : values)
                for (bool invert : {false, true}) {
                    freshBlock();
                    setDouble(kDouble, a);
                    setDouble(kDouble + 4, bValue);
                    AbstractBranch* branch = branchNode(type, kDoubleFloat, {real(kDouble), real(kDouble + 4)}, 0);
                    // With a NaN the condition is false, so the inverted form must be taken. An
                    // inverted less-than therefore cannot be planted as greater-or-equal, which is
                    // also false for unordered operands.
                    EXPECT_EQ(plantedFloatCondition(type, a, bValue) != invert, runGroupBlockBranch(branch, invert))
                        << "type " << toU32(type) << " " << a << " " << bValue << " bool " << invert;
                }
}

// and. and or. would judge all 64 bits: with EAX 0xFFFFFFFF, EAX + 1 is 0x100000000 in its
// register, whose low word is 0, so every one of these takes its false side.
TEST_F(BranchRunTest, AnUncleanUpperHalfDoesNotDecideAThirtyTwoBitCondition)
{
    struct Row {
        E type;
        int operands;
        u32 k;
    } rows[] = {{E::BranchAndImm, 1, 0x80000000}, {E::BranchAndImm, 1, 0xFFFFFFFF},
                {E::BranchOrNonZero, 2, 0},      {E::BranchAndNonZero, 2, 0},
                {E::BranchOnValue, 1, 0},        {E::BranchZero, 1, 0}};
    for (const Row& row : rows) {
        freshBlock();
        block_.setSlot(0, 0xFFFFFFFF);
        // BranchAndNonZero gets an all-ones second operand, so its result depends on x alone; for
        // BranchOrNonZero, 0 does the same.
        block_.setSlot(1, row.type == E::BranchAndNonZero ? 0xFFFFFFFF : 0);
        Expression* x = node(E::AddImm, kSize32, kPlainBits, {reg(0)}, {1});
        AbstractBranch* branch =
            row.operands == 2 ? branchNode(row.type, 0, {x, reg(1)}, row.k) : branchNode(row.type, 0, {x}, row.k);
        // The expectation is computed from a = 0, the low word of the sum. The and, or and
        // on-value rows therefore expect no branch, while BranchZero expects to be taken.
        const bool expected = plantedCondition(row.type, 0, 0, row.type == E::BranchAndNonZero ? 0xFFFFFFFF : 0, row.k);
        EXPECT_EQ(expected, runGroupBlockBranch(branch, false)) << "type " << toU32(row.type);
    }
}

// ---- the conditional exit of an ordinary block ----

// The first words of a block record as the translator keeps them: the code pointer at 8.
struct FakeBlock {
    uint32_t trigger;
    uint32_t pad;
    uint64_t targetCode;
};

// Runs a branch as the exit of a whole block, generated through the driver, instead of as a jump
// to a label. The successor chosen is recognised by its address, which the exit leaves in r3 and
// the epilogue's stub saves in kExitSlot.
class BranchOnValueRunTest : public BranchRunTest {
protected:
    // Runs cond-on-EAX as the block's exit: returns the block that the exit handed r3.
    uint64_t runExit(u32 eax, bool uncleanUpper)
    {
        freshBlock();
        block_.setSlot(0, eax);
        // Adding 1 in a 64-bit register carries out of the low word: 0xFFFFFFFF becomes
        // 0x100000000, whose low 32 bits are 0.
        Expression* value = uncleanUpper ? node(E::AddImm, kSize32, kPlainBits, {reg(0)}, {1}) : reg(0);
        return runExitOf(branchNode(E::BranchOnValue, 0, {value}, 0));
    }

    // Generates the block whose exit is `branch` (its operands' slots set by the caller) and
    // runs it: returns the block that the exit handed r3.
    uint64_t runExitOf(AbstractBranch* branch)
    {
        // Both successors must be set before generation, because the exit is planted from them.
        // They are FakeBlocks behind a cast, so generated code may read no further than
        // targetCode.
        branch->successor = reinterpret_cast<BasicBlock*>(&trueBlock_);
        branch->falseSuccessor = reinterpret_cast<BasicBlock*>(&falseBlock_);
        const TargetAddress entry = plantPrologue();
        m().reset();
        m().bindSubjectHomes();
        generateThroughDriver(false);
        const TargetAddress exitStub = plantEpilogue(true);
        // Both code pointers lead to the same stub, so control returns to the test whichever way
        // the exit goes and only the block address in r3 differs. The stub's address is known only
        // after the epilogue is planted, hence the assignment here, before the run.
        trueBlock_.targetCode = falseBlock_.targetCode = exitStub;
        // Cleared so that a result from an earlier run cannot pass for this one; 0 matches neither
        // block.
        block_.setSlot64(kExitSlot, 0);
        run(entry);
        return block_.slot64(kExitSlot);
    }

    // Members rather than locals, so their addresses stay the same for all runs of a test and can
    // be compared with what runExit and runExitOf return.
    FakeBlock trueBlock_ = {0, 0, 0}, falseBlock_ = {0, 0, 0};
};

TEST_F(BranchOnValueRunTest, ZeroLeavesToTheFalseSuccessorAnythingElseToTheTrueOne)
{
    const uint64_t toTrue = reinterpret_cast<uint64_t>(&trueBlock_);
    const uint64_t toFalse = reinterpret_cast<uint64_t>(&falseBlock_);
    EXPECT_EQ(toFalse, runExit(0, false));
    EXPECT_EQ(toTrue, runExit(1, false));
    EXPECT_EQ(toTrue, runExit(0x80000000, false));
    EXPECT_EQ(toFalse, runExit(0xFFFFFFFF, true)) << "0x100000000 is 0 in 32 bits";
    // 0x7FFFFFFF + 1 is 0x80000000, still nonzero in the low word, so the addition alone does not
    // force the false side.
    EXPECT_EQ(toTrue, runExit(0x7FFFFFFF, true));
}

// A compare-and-branch kind whose exit no group code lays out leaves as an ordinary block's
// exit does: to the true successor when its condition holds, else to the false one.
TEST_F(BranchOnValueRunTest, EveryCompareAndBranchKindAlsoLeavesAsAnOrdinaryExit)
{
    const uint64_t toTrue = reinterpret_cast<uint64_t>(&trueBlock_);
    const uint64_t toFalse = reinterpret_cast<uint64_t>(&falseBlock_);
    const u32 values[] = {0, 1, 0xFFFFFFFF, 0x80000000};
    for (const IntegerBranch& row : kIntegerBranches)
        for (u32 a : values)
            for (u32 bValue : values) {
                if (row.operands == 1 && bValue != 0)
                    continue;
                freshBlock();
                block_.setSlot(0, a);
                block_.setSlot(1, bValue);
                AbstractBranch* branch = row.operands == 2 ? branchNode(row.type, row.valueType, {reg(0), reg(1)}, row.k)
                                                           : branchNode(row.type, row.valueType, {reg(0)}, row.k);
                // There is no bool to invert here: an exit has a successor for either outcome, so
                // each operand pair needs one run.
                const bool holds = plantedCondition(row.type, row.valueType, a, bValue, row.k);
                EXPECT_EQ(holds ? toTrue : toFalse, runExitOf(branch))
                    << "type " << toU32(row.type) << " value type " << row.valueType << std::hex << " a=0x" << a
                    << " b=0x" << bValue << " k=0x" << row.k;
            }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (E type : {E::FloatBranchEqual, E::FloatBranchLessOrEqual, E::FloatBranchLessThan, E::FloatBranchLessOrGreater})
        for (double a : {-1.0, 1.5, nan})
            for (double bValue : {1.5, nan}) {
                freshBlock();
                setDouble(kDouble, a);
                setDouble(kDouble + 4, bValue);
                AbstractBranch* branch = branchNode(type, kDoubleFloat, {real(kDouble), real(kDouble + 4)}, 0);
                // Unordered operands satisfy no condition, so a NaN on either side must leave to
                // the false successor.
                EXPECT_EQ(plantedFloatCondition(type, a, bValue) ? toTrue : toFalse, runExitOf(branch))
                    << "type " << toU32(type) << " " << a << " " << bValue;
            }
}

// ---- divides that meet a zero divisor ----

class DivideRunTest : public NodeRunFixture {
protected:
    // Divides dividend by divisor in the given size and runs the block. The quotient ends up in
    // kWide + 2 for 64-bit divides and in kResult otherwise; a narrow divide uses only the low
    // word of dividend.
    void runDivide(uint32_t size, uint32_t valueType, uint64_t dividend, u32 divisor)
    {
        freshBlock();
        block_.setSlot64(kWide, dividend);
        block_.setSlot(1, divisor);
        Expression* a = size == kSize64 ? wide(kWide) : reg(0);
        if (size != kSize64)
            block_.setSlot(0, u32(dividend));
        // The divisor is always a 32-bit slot, so a 64-bit divide has to widen it first. For a
        // signed one, 0xFFFFFFF9 must become -7 and not 4294967289.
        Expression* b = size == kSize64 ? node(valueType == kSigned ? E::SignExtendTo64 : E::CroppedAddress,
                                               kSize64, kPlainBits, {reg(1)})
                                        : reg(1);
        expressionBuilder.setRegDef(size == kSize64 ? kWide + 2 : kResult, node(E::Divide, size, valueType, {a, b}));
        // The log is cleared for each run, so raises counts only what this divide caused.
        signalRaiseLog() = SignalRaiseLog();
        generateAndRun(false);
    }
};

TEST_F(DivideRunTest, AZeroDivisorReachesTheSignalRaiseWithSigfpe)
{
    struct Row {
        uint32_t size, valueType;
    } rows[] = {{kSize32, kUnsigned}, {kSize32, kSigned}, {kSize64, kUnsigned}, {kSize64, kSigned}};
    for (const Row& row : rows) {
        runDivide(row.size, row.valueType, 100, 0);
        EXPECT_EQ(1u, signalRaiseLog().raises) << row.size << "/" << row.valueType;
        // On Linux, signal 8 is SIGFPE, and code 1 with it is FPE_INTDIV, integer division by
        // zero.
        EXPECT_EQ(8u, signalRaiseLog().record.signal);
        EXPECT_EQ(0u, signalRaiseLog().record.errorNumber);
        EXPECT_EQ(1u, signalRaiseLog().record.code);

        // The same divide with a usable divisor: 100 / 7 is 14 in all four forms, and no raise may
        // be logged.
        runDivide(row.size, row.valueType, 100, 7);
        EXPECT_EQ(0u, signalRaiseLog().raises) << "a divisor that is not 0 skips the call-out";
        if (row.size == kSize64)
            EXPECT_EQ(14u, block_.slot64(kWide + 2));
        else
            EXPECT_EQ(14u, block_.slot(kResult));
    }
}

TEST_F(DivideRunTest, QuotientsOfWideDividends)
{
    // The quotient is 0x50000000 and comes entirely from the upper word; dividing only the low
    // word, 3 / 0x10, would give 0.
    runDivide(kSize64, kUnsigned, 0x0000000500000003, 0x10);
    EXPECT_EQ(0x0000000500000003ull / 0x10, block_.slot64(kWide + 2));
    runDivide(kSize64, kSigned, uint64_t(-1000000000000ll), 0xFFFFFFF9); // / -7
    EXPECT_EQ(uint64_t(-1000000000000ll / -7), block_.slot64(kWide + 2));
    // The quotient is truncated toward zero: -100 / 7 is -14, where rounding down would give -15.
    runDivide(kSize32, kSigned, 0xFFFFFF9C, 7); // -100 / 7
    EXPECT_EQ(uint32_t(-14), block_.slot(kResult));
}

} // namespace
