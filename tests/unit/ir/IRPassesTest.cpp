// The IR passes before code generation, on the examples of their rules.
#include "IRTestSupport.h"

#include "irConstructor/common/IRBlockOptimiser.h"
#include "irConstructor/common/IRModifier.h"
#include "irConstructor/common/IRPassSwitches.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

namespace {

using E = ExpressionType;

class IRPassesTest : public IRTest {
protected:
    // The reference is bound while the fixture is constructed, before SetUp runs, so builder() has
    // to work by then.
    GenericExpressionInterfaceIRMkI& b = builder();
    // Runs the pass on one node. The pass rewrites nodes in place, which is why the tests keep
    // looking at the same pointer afterwards.
    void modify(AbstractOperation* node) { irModifyNode(b, node, *context); }

    // A node of the front end's making (x87 and x86 nodes are not built by the builder).
    Expression* frontEndNode(ExpressionType type, std::initializer_list<Expression*> operands,
                             uint32_t dt = kPlainBits)
    {
        // The operands are stored without taking uses, as with the builder's nodes. A test that
        // needs counts calls addUse on the result, and that first use attaches the operands.
        AbstractOperation* node = context->createNode(type);
        node->destinationType = dt;
        node->resultCount = 1;
        for (Expression* operand : operands)
            node->operands[node->operandCount++] = operand;
        return static_cast<Expression*>(node);
    }
    Expression* projection(Expression* producer, uint32_t i)
    {
        // The producer points back at its projections, 0 through link and any other index through
        // link2, so this helper suits producers with two results. A pass that starts at one result
        // can reach the other through these links.
        Expression* p = frontEndNode(E::ResultProjection, {producer});
        (i == 0 ? producer->link : producer->link2) = p;
        return p;
    }
};

TEST_F(IRPassesTest, WideConstantsBecomeAnOrOfTheirHighHalf)
{
    // 0x12345678 splits into 0x12340000 | 0x5678. The node itself turns into the OR, so its users
    // keep their pointer, and it must lose the Constant flag or it would still be taken for a
    // constant.
    Expression* wide = c(0x12345678);
    wide->addUse();
    modify(wide);
    EXPECT_EQ(wide->expressionType, E::OrImm);
    EXPECT_FALSE(wide->hasFlag(NodeFlag::Constant));
    EXPECT_EQ(wide->immediates[0], 0x5678u);
    // The builder returns the same node for an equal constant, so comparing pointers is enough.
    // The node was already attached when it gained this operand, so the pass has to take the
    // operand's use itself.
    EXPECT_EQ(wide->operands[0], b.makeConstant(0x12340000));
    EXPECT_EQ(wide->operands[0]->useCount, 1);
    Expression* negative = c(0x87654321);
    modify(negative);
    // With bit 31 set the high half is the signed constant 0x87650000, a different node from the
    // unsigned one of the same bits.
    EXPECT_EQ(negative->operands[0], b.makeSignedConstant(0x87650000));
    // These stay whole: 0x7FFF and 0xFFFF8000 (-32768) are the two ends of the signed 16-bit
    // range, and 0x12340000 has an empty low half, so an OR would add nothing.
    for (uint32_t v : {0x00007FFFu, 0xFFFF8000u, 0x12340000u}) {
        Expression* kept = c(v);
        modify(kept);
        EXPECT_TRUE(kept->isConstant()) << std::hex << v;
    }
}

TEST_F(IRPassesTest, BranchOperandsLoseTheirSignExtensions)
{
    Expression* x = reg(0);
    Expression* ext = b.makeSignExtendTo64(2, x);
    ASSERT_EQ(ext->expressionType, E::SignExtendTo64);
    AbstractBranch* lessThan = b.makeBranchLessThan(ext, reg(1), 1, nullptr, 2, nullptr);
    // The state of an attached branch is set up by hand. Its count is written directly because
    // addUse on the branch would take the operand uses a second time.
    ext->addUse();
    reg(1)->addUse();
    lessThan->useCount = 1;
    modify(lessThan);
    // The branch now reads x itself. x gains the branch's use and loses the one held by ext, which
    // falls to 0, so it ends at 1 again.
    EXPECT_EQ(lessThan->operands[0], x);
    EXPECT_EQ(ext->useCount, 0);
    EXPECT_EQ(x->useCount, 1);
    // A branch on an AND of its operands is not covered by the rule and keeps the extended
    // operand.
    AbstractBranch* andBit = b.makeBranchAndBit(ext, reg(1), 1, nullptr, 2, nullptr);
    modify(andBit);
    EXPECT_EQ(andBit->operands[0], ext);
}

TEST_F(IRPassesTest, EightyBitAddOfTwoRegistersBecomesACallOutOnFourHalves)
{
    // The context only points at this local object, so each test that installs one clears frontEnd
    // again before returning.
    X87RegisterPairs pairs(true);
    context->frontEnd = &pairs;
    // An 80-bit register is read as two halves whose numbers lie two apart: 128 with 130, and 132
    // with 134.
    Expression* st0 = reg(128, kExtendedFloat, kNotSized);
    Expression* st0b = reg(130, kExtendedFloat, kNotSized);
    Expression* st1 = reg(132, kExtendedFloat, kNotSized);
    Expression* st1b = reg(134, kExtendedFloat, kNotSized);
    Expression* sum = b.makeFloatAdd(kExtendedFloat, st0, st1);
    sum->addUse();
    modify(sum);
    EXPECT_EQ(sum->expressionType, E::X87CallOutAdd);
    // The two float operands become four, each register's first half followed by its second. The
    // call-out depends on this order.
    ASSERT_EQ(sum->operandCount, 4u);
    EXPECT_EQ(sum->operands[0], st0);
    EXPECT_EQ(sum->operands[1], st0b);
    EXPECT_EQ(sum->operands[2], st1);
    EXPECT_EQ(sum->operands[3], st1b);
    // The reads themselves are retyped from extended float to 64-bit unsigned integers, and each
    // is held once by the call-out.
    for (Expression* read : {st0, st0b, st1, st1b}) {
        EXPECT_EQ(read->sizeType, uint32_t(kSize64));
        EXPECT_EQ(read->destinationType, uint32_t(kUnsigned));
        EXPECT_EQ(read->useCount, 1);
    }
    EXPECT_TRUE(sum->hasFlag(NodeFlag::MultiResult));
    // The value's two halves and C1, whether it rounded up.
    EXPECT_EQ(sum->resultCount, 3u);
    EXPECT_EQ(sum->getResult(0)->expressionType, E::ResultProjection);
    EXPECT_EQ(sum->getResult(1)->operands[0], sum);
    EXPECT_EQ(sum->getResult(2)->operands[0], sum);
    // Asking for results creates no uses: the projections are not attached, so the count is still
    // the one use taken at the start.
    EXPECT_EQ(sum->useCount, 1);
    context->frontEnd = nullptr;
}

TEST_F(IRPassesTest, TheC1OfAnEightyBitAddIsItsThirdResultAndedWithOne)
{
    X87RegisterPairs pairs(true);
    context->frontEnd = &pairs;
    Expression* st0 = reg(128, kExtendedFloat, kNotSized);
    // The results are dropped: the calls are here so that reads of the second halves exist before
    // the pass needs them.
    reg(130, kExtendedFloat, kNotSized);
    Expression* st1 = reg(132, kExtendedFloat, kNotSized);
    reg(134, kExtendedFloat, kNotSized);
    Expression* sum = b.makeFloatAdd(kExtendedFloat, st0, st1);
    Expression* c1 = frontEndNode(E::X87RoundedUp, {sum});
    sum->addUse();
    c1->addUse();
    // Only the flag node is handed to the pass. Its operand has to be lowered first, because the
    // third result it wants exists only on the call-out, and then the node becomes result 2 AND 1.
    modify(c1);
    EXPECT_EQ(sum->expressionType, E::X87CallOutAdd);
    EXPECT_EQ(c1->expressionType, E::AndImm);
    EXPECT_EQ(c1->immediates[0], 1u);
    EXPECT_EQ(c1->operands[0], sum->getResult(2));
    context->frontEnd = nullptr;
}

TEST_F(IRPassesTest, AnInnerEightyBitOperationIsLoweredFirst)
{
    X87RegisterPairs pairs(true);
    context->frontEnd = &pairs;
    reg(130, kExtendedFloat, kNotSized);
    reg(134, kExtendedFloat, kNotSized);
    // Only outer is passed to modify below. A negate of an 80-bit value needs that value's two
    // halves, and they exist only once the multiply has become a call-out with results 0 and 1.
    Expression* inner = b.makeFloatMultiply(kExtendedFloat, reg(128, 5, kNotSized), reg(132, 5, kNotSized));
    Expression* outer = b.makeFloatNegate(kExtendedFloat, inner);
    outer->addUse();
    modify(outer);
    EXPECT_EQ(inner->expressionType, E::X87CallOutMultiply);
    EXPECT_EQ(outer->expressionType, E::X87CallOutNegate);
    ASSERT_EQ(outer->operandCount, 2u);
    EXPECT_EQ(outer->operands[0], inner->getResult(0));
    EXPECT_EQ(outer->operands[1], inner->getResult(1));
    // Before the pass the one use came from outer directly. Outer now holds the projections, and
    // each of those, once attached, holds inner.
    EXPECT_EQ(inner->useCount, 2); // held by its two projections
    context->frontEnd = nullptr;
}

TEST_F(IRPassesTest, GeneralRegisterDefinitionsGetCroppedValues)
{
    Expression* sum = b.makeAdd(2, reg(1), reg(2));
    // One value goes to two registers to show that the crop belongs to the definition and not to
    // the add. A 32-bit add done in a wider register can carry past bit 31, so register 0 gets a
    // CroppedAddress in between, while register 8 takes the sum as it is.
    b.setRegDef(0, sum);
    b.setRegDef(8, sum);
    modify(context->definitions[0]);
    modify(context->definitions[8]);
    EXPECT_EQ(context->definitions[0]->operands[0]->expressionType, E::CroppedAddress);
    EXPECT_EQ(context->definitions[8]->operands[0], sum);
}

// A whole-loop string node leaves ECX 0, so its definition needs no crop; the pointers it
// stepped may have carried past 32 bits and are cropped, as is a scan's count.
TEST_F(IRPassesTest, AStringLoopCountIsDefinedUncroppedAndItsPointersCropped)
{
    const struct {
        ExpressionType type;
        bool countClean;
    } rows[] = {
        {E::StringMove, true}, {E::StringStore, true}, {E::StringLods, true}, {E::StringScan, false}};
    for (const auto& row : rows) {
        // Without the reset the definitions of the previous row would still be current for
        // registers 1 and 7.
        context->resetForBlock();
        Expression* loop = frontEndNode(row.type, {reg(1), reg(6), reg(7)});
        // Result 0 of a string node is the remaining count and result 1 a stepped pointer.
        Expression* count = projection(loop, 0);
        Expression* pointer = projection(loop, 1);
        b.setRegDef(1, count);
        b.setRegDef(7, pointer);
        modify(context->definitions[1]);
        modify(context->definitions[7]);
        // A scan can stop at a match with some of its count left, so it lacks the guarantee of
        // zero that lets the others go uncropped.
        if (row.countClean)
            EXPECT_EQ(context->definitions[1]->operands[0], count);
        else
            EXPECT_EQ(context->definitions[1]->operands[0]->expressionType, E::CroppedAddress);
        EXPECT_EQ(context->definitions[7]->operands[0]->expressionType, E::CroppedAddress);
    }
}

TEST_F(IRPassesTest, DividesBecomeSixtyFourBitArithmetic)
{
    // The rows are -100 / 7 = -14 remainder -2, 4294967301 / 3 = 1431655767 remainder 0, and 100 /
    // -3 = -33 remainder 1. The second needs the high word, and each quotient fits in 32 bits, as
    // the comparisons below require.
    struct Case {
        uint32_t dt;
        uint32_t high, low, divisor;
    } cases[] = {{kSigned, 0xFFFFFFFF, 0xFFFFFF9C, 7}, {kUnsigned, 1, 5, 3}, {kSigned, 0, 100, 0xFFFFFFFD}};
    for (const Case& test : cases) {
        context->resetForBlock();
        // The operands are high word, low word and divisor, in that order.
        Expression* divide = frontEndNode(E::X86Divide, {reg(2), reg(0), reg(1)}, test.dt);
        Expression* quotient = projection(divide, 0);
        Expression* remainder = projection(divide, 1);
        quotient->addUse();
        remainder->addUse();
        // Modifying the quotient rewrites the remainder as well, to a subtraction: -100 - (-14 *
        // 7) = -2. Once both have new operands nothing holds the original divide, and its count is
        // 0.
        modify(quotient);
        EXPECT_EQ(quotient->expressionType, E::Divide);
        EXPECT_EQ(quotient->sizeType, uint32_t(kSize64));
        // The 32-bit divisor must be widened to match the 64-bit dividend, by its sign for a
        // signed divide and with zeros for an unsigned one. 0xFFFFFFFD has to count as -3 in the
        // third row.
        EXPECT_EQ(quotient->operands[1]->expressionType,
                  test.dt == kSigned ? E::SignExtendTo64 : E::CroppedAddress);
        EXPECT_EQ(remainder->expressionType, E::Subtract);
        EXPECT_EQ(divide->useCount, 0);
        ReferenceEvaluator evaluator;
        evaluator.registers[2] = test.high;
        evaluator.registers[0] = test.low;
        evaluator.registers[1] = test.divisor;
        int64_t dividend = int64_t((uint64_t(test.high) << 32) | test.low);
        if (test.dt == kSigned) {
            int64_t divisor = int32_t(test.divisor);
            EXPECT_EQ(uint32_t(evaluator.evaluate(quotient)), uint32_t(dividend / divisor));
            EXPECT_EQ(uint32_t(evaluator.evaluate(remainder)), uint32_t(dividend % divisor));
        } else {
            // The dividend was built as int64_t and goes back to unsigned here, so that a set top
            // bit would not make it negative.
            EXPECT_EQ(uint32_t(evaluator.evaluate(quotient)), uint32_t(uint64_t(dividend) / test.divisor));
            EXPECT_EQ(uint32_t(evaluator.evaluate(remainder)), uint32_t(uint64_t(dividend) % test.divisor));
        }
    }
}

TEST_F(IRPassesTest, ComplementaryMasksThatSplitTheWordFormABitFieldInsert)
{
    Expression* x = reg(0);
    Expression* y = reg(1);
    Expression* low = b.makeAndImmediate(2, x, 0x0000FFFF);
    Expression* high = b.makeAndImmediate(2, y, 0xFFFF0000);
    // Either operand order must give the same insert, with x supplying the low half and y the high
    // half.
    for (bool swapped : {false, true}) {
        AbstractOperation* node = frontEndNode(E::Or, swapped ? std::initializer_list<Expression*>{high, low}
                                                              : std::initializer_list<Expression*>{low, high});
        node->addUse();
        modify(node);
        EXPECT_EQ(node->expressionType, E::BitFieldInsert);
        EXPECT_EQ(node->operands[0], x);
        EXPECT_EQ(node->operands[1], y);
        EXPECT_EQ(node->immediates[2], 15u);
        ReferenceEvaluator evaluator;
        evaluator.registers[0] = 0x11223344;
        evaluator.registers[1] = 0xAABBCCDD;
        // The low half 0x3344 comes from register 0 and the high half 0xAABB from register 1.
        EXPECT_EQ(evaluator.evaluate(static_cast<Expression*>(node)), 0xAABB3344u);
    }
    // The inserts read x and y directly, so both nodes gave up their use of the AND.
    EXPECT_EQ(low->useCount, 0);
    // These masks are complementary too, but 0xFF00 lies in the middle with bits of y on both
    // sides. They do not cut the word at one point, so the OR stays.
    Expression* middle = b.makeAndImmediate(2, x, 0x0000FF00);
    Expression* rest = b.makeAndImmediate(2, y, 0xFFFF00FF);
    AbstractOperation* left = frontEndNode(E::Or, {middle, rest});
    modify(left);
    EXPECT_EQ(left->expressionType, E::Or);
}

TEST_F(IRPassesTest, AFloatCopiedThroughMemoryStoresTheCompanionBits)
{
    // The load may be visited before the store or not at all. In both cases the store has to find
    // the companion and stop using the float value.
    for (bool splitLoadFirst : {false, true}) {
        context->resetForBlock();
        Expression* loaded = b.makeLoad(reg(1), kSize64, kDoubleFloat);
        AbstractOperation* store = b.makeStore(reg(2), loaded, kSize64, kDoubleFloat);
        // The companion is a load/store list entry of its own, next to the float load, and later
        // takes the value's place in the store.
        AbstractOperation* companion = context->loadStores.items[1];
        ASSERT_EQ(companion->expressionType, E::FloatLoadCompanion);
        if (splitLoadFirst) {
            modify(loaded);
            EXPECT_EQ(loaded->expressionType, E::MoveBitsToFloat);
            EXPECT_EQ(context->loadStores.items[0]->expressionType, E::LoadBits);
        }
        modify(store);
        EXPECT_EQ(store->expressionType, E::CompanionStore);
        // The stored value is now the companion's bits. The store moved its use from loaded to
        // companion and kept its own count of 1.
        EXPECT_EQ(store->operands[1], companion);
        EXPECT_EQ(companion->useCount, 1);
        EXPECT_EQ(loaded->useCount, 0);
        EXPECT_EQ(store->useCount, 1);
    }
}

TEST_F(IRPassesTest, AFloatLoadSplitKeepsItsUsers)
{
    Expression* loaded = b.makeLoad(reg(1), kSize64, kDoubleFloat);
    loaded->addUse();
    // The node turns into the conversion and a new LoadBits is put beneath it, so existing users
    // need no change.
    modify(loaded);
    EXPECT_EQ(loaded->expressionType, E::MoveBitsToFloat);
    Expression* bits = loaded->operands[0];
    EXPECT_EQ(bits->expressionType, E::LoadBits);
    EXPECT_EQ(bits->targetSelector, 32u);
    // The new load takes over position 0 in the load/store list, which keeps the order of memory
    // operations.
    EXPECT_EQ(bits->index, 0);
    EXPECT_EQ(bits->useCount, 1);
    EXPECT_EQ(loaded->useCount, 1);
    // The address use passed from the old load to the new one. Taking it again without a release
    // would show 2 here.
    EXPECT_EQ(reg(1)->useCount, 1);
}

TEST_F(IRPassesTest, SplitPostStoreEndsTheProcess)
{
    // A node of this type must not reach the pass, which stops the process with a message instead
    // of carrying on.
    AbstractOperation* node = context->createNode(E::SplitPostStore);
    EXPECT_EXIT(modify(node), ::testing::ExitedWithCode(1), "ir-mod: found split post-store");
}

TEST_F(IRPassesTest, X87DefinitionsAreSplitIntoHalves)
{
    X87RegisterPairs pairs(true);
    context->frontEnd = &pairs;
    reg(130, kExtendedFloat, kNotSized);
    reg(134, kExtendedFloat, kNotSized);
    Expression* sum = b.makeFloatAdd(kExtendedFloat, reg(128, 5, kNotSized), reg(132, 5, kNotSized));
    b.setRegDef(136, sum);
    // What stands in the second half's definition does not matter: the split overwrites it with
    // the sum's second result and releases the old value, so register 7 drops to 0 uses.
    b.setRegDef(138, reg(7));
    splitX87Definitions(b, *context);
    EXPECT_EQ(sum->expressionType, E::X87CallOutAdd);
    EXPECT_EQ(context->definitions[136]->operands[0], sum->getResult(0));
    EXPECT_EQ(context->definitions[138]->operands[0], sum->getResult(1));
    EXPECT_EQ(reg(7)->useCount, 0);
    // A register copy of an x87 register carries both halves.
    Expression* copy = reg(140, kExtendedFloat, kNotSized);
    Expression* copyHigh = reg(142, kExtendedFloat, kNotSized);
    b.setRegDef(144, copy);
    b.setRegDef(146, c(0x10000));
    // The second call meets 136 and 138 as already split, along with the new pair. The constant in
    // 146 gives way to the read of 142, the second half of the copied register.
    splitX87Definitions(b, *context);
    EXPECT_EQ(context->definitions[146]->operands[0], copyHigh);
    EXPECT_EQ(copy->sizeType, uint32_t(kSize64));
    context->frontEnd = nullptr;
}

TEST_F(IRPassesTest, RegisterCopyMotionNeedsTheSwitchAndAGroupBlock)
{
    BasicBlock* successor = directory.findOrCreateBlock(0x400, 0);
    bool moved = false;
    context->settings.groupBlockInProgress = true;
    context->settings.exitSuccessors[0] = successor;
    context->settings.copiesMovedFlag = &moved;
    context->resetForBlock();
    Expression* source = reg(1);
    b.setRegDef(0, source);
    IRListPool records;
    IRBlockOptimiser* optimiser = IRBlockOptimiser::allocate(records, context.get());
    // The switch is still off here, so nothing is recorded even though the group block and the
    // successor are right.
    optimiser->runByteSwapCodeMotion(successor, nullptr);
    EXPECT_EQ(context->passLists.count(), 0u);
    BYTESWAP_CODE_MOTION = true;
    // Now the switch is on, but block 0x500 is not among the exit successors in the settings.
    optimiser->runByteSwapCodeMotion(directory.findOrCreateBlock(0x500, 0), nullptr);
    EXPECT_EQ(context->passLists.count(), 0u);
    optimiser->runByteSwapCodeMotion(successor, nullptr);
    // The switch is global. It is turned off before the ASSERT, which can leave the test early and
    // would otherwise let the setting leak into later tests.
    BYTESWAP_CODE_MOTION = false;
    ASSERT_EQ(context->passLists.count(), 1u);
    // An entry pairs the copied value with the definition that holds it.
    EXPECT_EQ(context->passLists.head()->first, source);
    EXPECT_EQ(context->passLists.head()->second, context->definitions[0]);
    EXPECT_TRUE(moved);
    optimiser->release();
}

// The traversal starts from the block's statements as the builder made them: definitions,
// stores and appended memory operations, in build order; the values they use are not roots.
TEST_F(IRPassesTest, TheBuilderKeepsTheBlockStatementsAsRootsInBuildOrder)
{
    context->resetForBlock();
    b.setRegDef(0, reg(1));
    AbstractOperation* definition = context->definitions[0];
    AbstractOperation* store = b.makeStore(reg(2), reg(3), kSize32, kUnsigned);
    Expression* load = b.makeLoad(reg(4), kSize32, kUnsigned);
    // Loads differ from stores here: makeStore enters its node as a root by itself, while this
    // load becomes one through the append.
    context->appendLoadStore(load);
    b.setRegDef(6, b.makeAdd(kPlainBits, load, reg(5)));
    // The register reads and the add for register 6 are missing on purpose, as they are reached as
    // operands of these four.
    ASSERT_EQ(context->roots.count(), 4u);
    EXPECT_EQ(context->roots[0], definition);
    EXPECT_EQ(context->roots[1], store);
    EXPECT_EQ(context->roots[2], load);
    EXPECT_EQ(context->roots[3], context->definitions[6]);
    context->resetForBlock();
    EXPECT_TRUE(context->roots.isEmpty());
}

// A copy whose value the code generator still counts as consumed by every user stays put.
TEST_F(IRPassesTest, RegisterCopyMotionSkipsAValueWhoseUsesAreAllCounted)
{
    // The copied value has one use, the definition's. A count of 1 therefore means that all uses
    // are accounted for and the copy stays, and a count of 0 leaves one open, so it moves.
    struct CountsEveryUse : IRTraversalRecords {
        uint32_t consumerCount(void*) override { return 1; }
    } counted;
    struct CountsNoUse : IRTraversalRecords {
        uint32_t consumerCount(void*) override { return 0; }
    } uncounted;
    BasicBlock* successor = directory.findOrCreateBlock(0x400, 0);
    context->settings.groupBlockInProgress = true;
    context->settings.exitSuccessors[0] = successor;
    // A null flag pointer is allowed: the second run below moves a copy with nowhere to report it.
    context->settings.copiesMovedFlag = nullptr;
    context->resetForBlock();
    b.setRegDef(0, reg(1));
    int record = 0;
    // Only a non-null address is needed, since neither stub looks at the record it is given.
    context->definitions[0]->traversalRecord = &record;
    IRListPool records;
    IRBlockOptimiser* optimiser = IRBlockOptimiser::allocate(records, context.get());
    BYTESWAP_CODE_MOTION = true;
    optimiser->runByteSwapCodeMotion(successor, &counted);
    EXPECT_EQ(context->passLists.count(), 0u);
    optimiser->runByteSwapCodeMotion(successor, &uncounted);
    BYTESWAP_CODE_MOTION = false;
    EXPECT_EQ(context->passLists.count(), 1u);
    optimiser->release();
}

// The classic signal filter, a floor below, reads the cropping switch through its hook.
TEST(IRSwitchHooks, TheSignalFilterSeesTheCroppingSwitch)
{
    // The switch is global, so its value is put back at the end. Trying both settings shows that
    // the hook follows the variable and does not return a fixed answer.
    const bool saved = OPTIMISE_ADDRESS_CROPPING;
    for (bool on : {true, false}) {
        OPTIMISE_ADDRESS_CROPPING = on;
        EXPECT_EQ(on, neighbours::optimiseAddressCropping());
    }
    OPTIMISE_ADDRESS_CROPPING = saved;
}

} // namespace
