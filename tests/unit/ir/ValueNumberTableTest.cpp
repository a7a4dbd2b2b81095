// The value-number table: growth at 7/8 load, commutative matches, and the destination-type
// lookup of the builder.
#include "IRTestSupport.h"

namespace {

class ValueNumberTableTest : public IRTest {
protected:
    // A distinct add-immediate node per k (k small enough for the immediate form).
    Expression* distinctNode(uint32_t k) { return builder().makeAddImmediate(2, reg(0), k); }
};

TEST_F(ValueNumberTableTest, GrowsOnTheInsertThatFinds112EntriesAndKeepsEveryNode)
{
    ValueNumberTable& table = context->valueNumbers;
    std::vector<Expression*> nodes;
    for (uint32_t k = 1; k <= 112; ++k)
        nodes.push_back(distinctNode(k));
    EXPECT_EQ(table.capacity(), 128u);
    EXPECT_EQ(table.count(), 112u);
    nodes.push_back(distinctNode(113));
    EXPECT_EQ(table.capacity(), 256u);
    EXPECT_EQ(table.mask(), 255u);
    EXPECT_EQ(table.log2Capacity(), 8u);
    for (uint32_t k = 1; k <= 113; ++k)
        EXPECT_EQ(distinctNode(k), nodes[k - 1]) << k;
}

TEST_F(ValueNumberTableTest, ResetAfterGrowthGoesBackTo128Buckets)
{
    for (uint32_t k = 1; k <= 300; ++k)
        distinctNode(k);
    EXPECT_GT(context->valueNumbers.capacity(), 128u);
    context->releaseBlockMemory();
    context->resetForBlock();
    EXPECT_EQ(context->valueNumbers.capacity(), 128u);
    EXPECT_EQ(context->valueNumbers.count(), 0u);
    Expression* again = distinctNode(5);
    EXPECT_EQ(distinctNode(5), again);
}

// A reset of the table at its initial size empties every bucket it filled, up to the last
// count before it grows: no node made before is found after.
TEST_F(ValueNumberTableTest, ResetAtTheInitialSizeForgetsEveryNode)
{
    ValueNumberTable& table = context->valueNumbers;
    for (uint32_t count : {1u, 2u, 57u, 111u, 112u}) {
        table.reset();
        std::vector<Expression*> nodes;
        for (uint32_t k = 1; k <= count; ++k)
            nodes.push_back(distinctNode(k));
        ASSERT_EQ(table.capacity(), 128u) << count;
        table.reset();
        EXPECT_EQ(table.count(), 0u) << count;
        for (Expression* node : nodes) {
            const ValueNumberKey key{node->expressionType, node->destinationType, node->sizeType,
                                     node->operandCount,   node->operands,        node->immediateCount,
                                     node->immediates};
            ASSERT_EQ(table.find(key), nullptr) << count << ", immediate " << node->immediates[0];
        }
    }
}

TEST_F(ValueNumberTableTest, KeepsGrowingPastSixteenBitsInALargeGroupBlock)
{
    // 70000 entries need 131072 buckets: the counts must not wrap at 16 bits. OR immediates in
    // one half each make distinct nodes whose hashes spread.
    const uint32_t kEntries = 70000;
    Expression* base = reg(1);
    auto immediate = [](uint32_t i) { return i < 65535 ? i + 1 : (i - 65535 + 1) << 16; };
    std::vector<Expression*> nodes;
    nodes.reserve(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i)
        nodes.push_back(builder().makeOrImmediate(2, base, immediate(i)));
    EXPECT_EQ(context->valueNumbers.count(), kEntries);
    EXPECT_EQ(context->valueNumbers.capacity(), 131072u);
    for (uint32_t i = 0; i < kEntries; i += 97)
        ASSERT_EQ(builder().makeOrImmediate(2, base, immediate(i)), nodes[i]) << i;
}

TEST_F(ValueNumberTableTest, CommutativeNodeIsFoundWithItsOperandsSwapped)
{
    Expression* a = reg(0);
    Expression* b = reg(1);
    Expression* sum = builder().makeAdd(2, a, b);
    EXPECT_EQ(builder().makeAdd(2, b, a), sum);
    Expression* difference = builder().makeSubtract(2, a, b);
    EXPECT_NE(builder().makeSubtract(2, b, a), difference);
}

TEST_F(ValueNumberTableTest, KeysThatDifferOnlyInDestinationTypeFindDifferentNodes)
{
    Expression* a = reg(0);
    Expression* b = reg(1);
    EXPECT_NE(builder().makeDivide(0, a, b), builder().makeDivide(1, a, b));
    EXPECT_EQ(builder().makeDivide(1, a, b), builder().makeDivide(1, a, b));
}

// Operations that store destination type 2 look up with the caller's: a node made with 2 is
// found again only by a caller passing 2.
TEST_F(ValueNumberTableTest, PlainOperationsAreFoundOnlyWithDestinationTypeTwo)
{
    Expression* a = reg(0);
    Expression* b = reg(1);
    Expression* plain = builder().makeAdd(2, a, b);
    Expression* signedAdd = builder().makeAdd(0, a, b);
    EXPECT_NE(signedAdd, plain);
    EXPECT_EQ(signedAdd->destinationType, uint32_t(kPlainBits));
    EXPECT_EQ(builder().makeAdd(2, a, b), plain);
    // The signed call stored its node with type 2, so it is a second plain node now.
    EXPECT_NE(builder().makeAdd(0, a, b), signedAdd);
    EXPECT_EQ(builder().makeEqual(2, a, b), builder().makeEqual(2, b, a));
    EXPECT_NE(builder().makeEqual(1, a, b), builder().makeEqual(2, a, b));
}

// A node is entered under the key it holds, not the one it was looked up with: made first by
// a signed caller, the plain add is what a plain caller finds, for each operand pair tried.
TEST_F(ValueNumberTableTest, ANodeMadeForAnotherDestinationTypeIsFoundAsTheTypeItHolds)
{
    for (uint32_t r = 0; r < 7; ++r) {
        Expression* a = reg(r);
        Expression* b = reg(r + 1);
        Expression* made = builder().makeAdd(0, a, b);
        ASSERT_EQ(made->destinationType, uint32_t(kPlainBits)) << r;
        EXPECT_EQ(builder().makeAdd(2, a, b), made) << r;
        EXPECT_EQ(builder().makeAdd(2, b, a), made) << r;
    }
}

} // namespace
