// The folding rules of the builder, each on its edge cases.
#include "irConstructor/common/IRPassSwitches.h"
#include "IRTestSupport.h"

namespace {

using E = ExpressionType;

// Checks which node the builder returns for an expression it can simplify: a constant, one of the
// operands, an immediate form, or the general form when an amount does not fit. The tests pass
// register and constant nodes through the make functions and compare results by node identity,
// which works because an equal request yields the same node. The two helpers check a node's shape
// or a constant's value. Two tests change a global switch and put it back themselves, since it
// outlives the fixture.
class FoldingRulesTest : public IRTest {
protected:
    // Bound while the fixture is constructed, before GoogleTest calls SetUp, so builder() has to
    // be usable by then.
    GenericExpressionInterfaceIRMkI& b = builder();
    // Operands are compared as pointers, so the caller must pass the very nodes the builder should
    // have used. The null and count checks come first and are fatal, which keeps the loops from
    // reading past the node's lists. A fatal failure leaves only this helper: the calling test
    // goes on with its next line.
    void expectNode(Expression* node, E type, std::vector<Expression*> operands,
                    std::vector<uint32_t> immediates = {})
    {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->expressionType, type) << expressionTypeName(node->expressionType);
        ASSERT_EQ(node->operandCount, operands.size());
        for (size_t i = 0; i < operands.size(); ++i)
            EXPECT_EQ(node->operands[i], operands[i]) << "operand " << i;
        ASSERT_EQ(node->immediateCount, immediates.size());
        for (size_t i = 0; i < immediates.size(); ++i)
            EXPECT_EQ(node->immediates[i], immediates[i]) << "immediate " << i;
    }
    // Compares the 32-bit value only: constants built from -1 and from 0xFFFFFFFF are different
    // nodes, yet both pass for 0xFFFFFFFF. The node must not be null, as it is read without a
    // check.
    void expectConstant(Expression* node, uint32_t value)
    {
        ASSERT_TRUE(node->isConstant()) << expressionTypeName(node->expressionType);
        EXPECT_EQ(node->constantValue(), value);
    }
};

TEST_F(FoldingRulesTest, AdditionIdentities)
{
    Expression* x = reg(0);
    expectConstant(b.makeAdd(2, x, b.makeNegate(2, x)), 0);
    // In two's complement ~x is -x - 1, so ~x + x is -1 whatever x holds.
    expectConstant(b.makeAdd(2, b.makeNot(2, x), x), 0xFFFFFFFF);
    // x << 3 is 8x, and 8x + x becomes the single multiply 9x.
    expectNode(b.makeAdd(2, b.makeShiftLeftImmediate(2, x, 3), x), E::MultiplyImm, {x}, {9});
    expectNode(b.makeAdd(2, x, c(5)), E::AddImm, {x}, {5});
    // Swapping the operands must give the same node, so an addition written both ways is shared.
    EXPECT_EQ(b.makeAdd(2, x, reg(1)), b.makeAdd(2, reg(1), x));
}

TEST_F(FoldingRulesTest, AddImmediateChains)
{
    Expression* x = reg(0);
    // 100 + (-100) wraps to 0 in 32 bits, and adding 0 returns x itself rather than an AddImm
    // node.
    EXPECT_EQ(b.makeAddImmediate(2, b.makeAddImmediate(2, x, 100), uint32_t(-100)), x);
    // The range is tested on the sum of the two amounts: 20000 fits a signed 16-bit immediate, but
    // 40000 exceeds 32767. The result is therefore an Add with a constant node, the same form as
    // adding 40000 directly.
    Expression* big = b.makeAddImmediate(2, b.makeAddImmediate(2, x, 20000), 20000);
    expectNode(big, E::Add, {x, b.makeConstant(40000)});
    expectNode(b.makeAddImmediate(2, x, 40000), E::Add, {x, b.makeConstant(40000)});
}

TEST_F(FoldingRulesTest, SubtractionRules)
{
    Expression* x = reg(0);
    // x - x stays a Subtract, unlike x + (-x) and x ^ x, which become 0.
    expectNode(b.makeSubtract(2, x, x), E::Subtract, {x, x});
    expectNode(b.makeSubtract(2, x, c(100)), E::AddImm, {x}, {uint32_t(-100)});
    Expression* minusFive = b.makeConstantFromInt(-5);
    // A plain register minus -5 keeps the constant as an operand. When the left side is already an
    // AddImm, as below, the amounts merge: 3 - (-5) = 8.
    expectNode(b.makeSubtract(2, x, minusFive), E::Subtract, {x, minusFive});
    Expression* y = reg(1);
    expectNode(b.makeSubtract(2, b.makeAddImmediate(2, y, 3), minusFive), E::AddImm, {y}, {8});
    EXPECT_EQ(b.makeSubtract(2, c(0), x), b.makeNegate(2, x));
    // -1 - x equals ~x, so the subtraction must give the very node makeNot returns.
    EXPECT_EQ(b.makeSubtract(2, b.makeConstantFromInt(-1), x), b.makeNot(2, x));
}

TEST_F(FoldingRulesTest, MultiplyNegateAndNot)
{
    Expression* x = reg(0);
    expectConstant(b.makeMultiplyImmediate(2, x, 0), 0);
    EXPECT_EQ(b.makeMultiplyImmediate(2, x, 1), x);
    expectNode(b.makeMultiplyImmediate(2, b.makeMultiplyImmediate(2, x, 3), 5), E::MultiplyImm, {x}, {15});
    // 70000 does not fit in 16 bits, so the factor becomes a constant operand instead of an
    // immediate.
    expectNode(b.makeMultiplyImmediate(2, x, 70000), E::Multiply, {x, b.makeConstant(70000)});
    EXPECT_EQ(b.makeNegate(2, b.makeNegate(2, x)), x);
    EXPECT_EQ(b.makeNot(2, b.makeNot(2, x)), x);
    // Since ~x = -x - 1, -(~x) is x + 1 and ~(-x) is x - 1. The second is stored as an add of
    // 0xFFFFFFFF, which is -1 in 32 bits.
    expectNode(b.makeNegate(2, b.makeNot(2, x)), E::AddImm, {x}, {1});
    expectNode(b.makeNot(2, b.makeNegate(2, x)), E::AddImm, {x}, {0xFFFFFFFF});
}

TEST_F(FoldingRulesTest, AndImmediateRules)
{
    Expression* half = reg(16, kUnsigned, kSize16);
    // The mask covers all 16 bits the value can have, so the And would change nothing and the
    // operand comes back.
    EXPECT_EQ(b.makeAndImmediate(2, half, 0x0000FFFF), half);
    Expression* x = reg(0);
    // Shift and mask merge into one node that reads x directly; the ShiftRightImm does not appear
    // as its operand.
    expectNode(b.makeAndImmediate(2, b.makeShiftRightImmediate(1, x, 8), 0xFF), E::AndImm64, {x}, {56, 56});
    // This run of ones reaches neither bit 31 nor bit 0 and spans both halfwords, so it needs a
    // constant operand. Each mask in the loop below touches one end of the word and stays an
    // immediate.
    expectNode(b.makeAndImmediate(2, x, 0x00FFFF00), E::And, {x, b.makeConstant(0x00FFFF00)});
    for (uint32_t m : {0xFFFF0000u, 0xFFFFFFF0u, 0x0000FFFFu, 0x000FFFFFu})
        expectNode(b.makeAndImmediate(2, x, m), E::AndImm, {x}, {m});
    // Nested masks are intersected: 0xF0F0 & 0xFF00 = 0xF000.
    expectNode(b.makeAndImmediate(2, b.makeAndImmediate(2, x, 0xF0F0), 0xFF00), E::AndImm, {x}, {0xF000});
    // A 16-bit unsigned value has no bits under this mask, so the result is known without knowing
    // the register.
    expectConstant(b.makeAndImmediate(2, half, 0xFFFF0000), 0);
}

TEST_F(FoldingRulesTest, OrAndXorImmediateForms)
{
    Expression* x = reg(0);
    // An Or immediate may sit in either halfword but not in both: 0x00010001 has a bit in each,
    // 0x00010000 only in the upper one. For Xor even 0x00010000 goes into a constant operand,
    // while 0xFFFF stays an immediate.
    expectNode(b.makeOrImmediate(2, x, 0x00010001), E::Or, {x, b.makeConstant(0x00010001)});
    expectNode(b.makeOrImmediate(2, x, 0x00010000), E::OrImm, {x}, {0x00010000});
    expectNode(b.makeXorImmediate(2, x, 0x00010000), E::Xor, {x, b.makeConstant(0x00010000)});
    expectNode(b.makeXorImmediate(2, x, 0xFFFF), E::XorImm, {x}, {0xFFFF});
    expectConstant(b.makeXor(2, x, x), 0);
    EXPECT_EQ(b.makeOr(2, x, x), x);
}

TEST_F(FoldingRulesTest, ShiftRightRules)
{
    Expression* x = reg(0);
    // The first argument selects the kind of shift: 1 is unsigned and 0 is signed. A count of 40
    // on a register is kept as an operand. On the constant 0x80000000 it folds, to 0 unsigned and
    // to copies of the sign bit, 0xFFFFFFFF, signed.
    expectNode(b.makeShiftRightImmediate(1, x, 40), E::ShiftRight, {x, b.makeConstant(40)});
    expectConstant(b.makeShiftRightImmediate(1, c(0x80000000), 40), 0);
    expectConstant(b.makeShiftRightImmediate(0, c(0x80000000), 40), 0xFFFFFFFF);
    Expression* twice = b.makeShiftRightImmediate(1, b.makeShiftRightImmediate(1, x, 3), 4);
    // Two unsigned shifts add their counts, 3 + 4 = 7, and the merged node must still be marked
    // unsigned.
    expectNode(twice, E::ShiftRightImm, {x}, {7});
    EXPECT_EQ(twice->destinationType, uint32_t(kUnsigned));
    // An 8-bit value shifted right by 8 is 0.
    expectConstant(b.makeShiftRightImmediate(1, reg(8, kUnsigned, kSize8), 8), 0);
}

// The word shifts take six count bits: a count of 64 shifts by nothing. A mask test on the
// whole count would call the result 0.
TEST_F(FoldingRulesTest, ShiftRightBy64IsNotZero)
{
    Expression* x = reg(0);
    expectNode(b.makeShiftRightImmediate(1, x, 64), E::ShiftRight, {x, b.makeConstant(64)});
    // A narrow value must not tempt the rule either: 64 is more than its 8 bits, but 64 & 63 = 0,
    // so the byte comes through unchanged.
    Expression* byte = reg(8, kUnsigned, kSize8);
    expectNode(b.makeShiftRightImmediate(1, byte, 64), E::ShiftRight, {byte, b.makeConstant(64)});
}

TEST_F(FoldingRulesTest, ShiftCountsAreAddedWithoutWrapping)
{
    Expression* x = reg(0);
    Expression* shifted = b.makeShiftLeftImmediate(2, x, 2);
    // In 32 bits 2 + 0xFFFFFFFF wraps to 1, which would pass for a shift by one. The two shifts
    // therefore stay nested, while 2 + 3 = 5 below is merged.
    expectNode(b.makeShiftLeftImmediate(2, shifted, 0xFFFFFFFF), E::ShiftLeft,
               {shifted, b.makeConstant(0xFFFFFFFF)});
    expectNode(b.makeShiftLeftImmediate(2, shifted, 3), E::ShiftLeftImm, {x}, {5});
}

TEST_F(FoldingRulesTest, RotateOfAConstantTakesFiveCountBits)
{
    // Rotating 0x80000001 left by 1 brings bit 31 round to bit 0, giving 3. A count of 33 acts as
    // 33 & 31 = 1 on a constant; on a register it stays a RotateLeft with its count as operand.
    expectConstant(b.makeRotateLeftImmediate(2, c(0x80000001), 1), 3);
    expectConstant(b.makeRotateLeftImmediate(2, c(0x80000001), 33), 3);
    expectNode(b.makeRotateLeftImmediate(2, reg(0), 33), E::RotateLeft, {reg(0), b.makeConstant(33)});
}

TEST_F(FoldingRulesTest, CompareForms)
{
    Expression* x = reg(0);
    // No unsigned value is below 0, so this compare is false for each x.
    expectConstant(b.makeLessThanImmediate(1, x, 0), 0);
    Expression* ext = b.makeSignExtendTo64(2, x);
    // 40000 is beyond the signed 16-bit range, so a signed compare takes both sides sign-extended
    // to 64 bits.
    Expression* lt = b.makeLessThanImmediate(0, x, 40000);
    expectNode(lt, E::LessThan, {ext, b.makeSignExtendTo64(2, b.makeConstant(40000))});
    // The limits fit a compare with k + 1: 32767 + 1 = 32768 is just too large for a signed 16-bit
    // immediate, while -32769 + 1 = -32768 just fits. The node still stores k itself.
    expectNode(b.makeLessOrEqualImmediate(0, x, 32767), E::LessOrEqual,
               {ext, b.makeSignExtendTo64(2, b.makeConstant(32767))});
    expectNode(b.makeLessOrEqualImmediate(0, x, uint32_t(-32769)), E::LessOrEqualImm, {ext},
               {uint32_t(-32769)});
    EXPECT_EQ(b.makeGreaterThan(1, x, reg(1)), b.makeLessThan(1, reg(1), x));
}

// x <= 0xffffffff (unsigned) is always true; comparing with k + 1 = 0 would make it false.
TEST_F(FoldingRulesTest, UnsignedLessOrEqualToAllOnesDoesNotUseAWrappedImmediate)
{
    Expression* x = reg(0);
    Expression* node = b.makeLessOrEqualImmediate(1, x, 0xFFFFFFFF);
    EXPECT_EQ(node->expressionType, E::LessOrEqual);
    ReferenceEvaluator evaluator;
    // The node's shape alone would not prove its meaning, so it is evaluated too. A register with
    // the top bit set also shows a compare that treats the operands as signed in 32 bits.
    evaluator.registers[0] = 0x80000000;
    EXPECT_EQ(evaluator.evaluate(node), 1u);
}

TEST_F(FoldingRulesTest, LogicalNotInvertsCompares)
{
    Expression* x = reg(0);
    Expression* y = reg(1);
    // Negation swaps the operands as well as the operator: !(x < y) is y <= x, with the signedness
    // kept.
    EXPECT_EQ(b.makeLogicalNot(2, b.makeLessThan(1, x, y)), b.makeLessOrEqual(1, y, x));
    EXPECT_EQ(b.makeLogicalNot(2, b.makeEqual(2, x, y)), b.makeNotEqual(2, x, y));
    expectConstant(b.makeLogicalNot(2, c(0)), 1);
    expectNode(b.makeLogicalNot(2, x), E::LogicalNot, {x});
}

TEST_F(FoldingRulesTest, SignExtensionIsMadeOnlyWhenBit31MayBeSet)
{
    // A constant is wrapped even though bit 31 of 5 is clear, and the result is marked as 64 bits
    // wide. A signed 16-bit register, or a value already extended, comes back unchanged.
    Expression* five = b.makeSignExtendTo64(2, c(5));
    EXPECT_EQ(five->expressionType, E::SignExtendTo64);
    EXPECT_EQ(five->sizeType, uint32_t(kSize64));
    Expression* half = reg(16, kSigned, kSize16);
    EXPECT_EQ(b.makeSignExtendTo64(2, half), half);
    EXPECT_EQ(b.makeSignExtendTo64(2, five), five);
    // (x << 29) * 32 never sets bit 31 of its 32-bit value, but its register holds the 64-bit
    // product: bits above 32 count as well.
    Expression* product = b.makeMultiplyImmediate(2, b.makeShiftLeftImmediate(2, reg(0), 29), 32);
    // 32 is 2^5, so the product is x * 2^34. Its low 32 bits are 0 for each x, yet it must neither
    // fold to 0 nor skip the extension.
    ASSERT_NE(product->expressionType, E::Constant);
    EXPECT_EQ(b.makeSignExtendTo64(2, product)->expressionType, E::SignExtendTo64);
}

// An unsigned compare subtracts 64-bit operands: values whose upper word is known clear order
// as their sign extensions do and go in as they are. A value that may carry bits above the low
// word, a constant that would be built sign-extended, a signed compare, or registers not kept
// clean get the extension on both sides.
TEST_F(FoldingRulesTest, UnsignedComparesTakeCleanOperandsUnextended)
{
    Expression* x = reg(0);
    Expression* y = reg(1);
    Expression* loaded = b.makeLoad(reg(3), kSize32, kUnsigned);
    // A sum can carry out of the low word: 0xFFFFFFFF + 1 = 0x100000000. Its row therefore expects
    // extensions on both sides, though y alone would be clean.
    Expression* sum = b.makeAdd(2, x, y);
    auto ext = [&](Expression* v) { return b.makeSignExtendTo64(2, v); };
    struct Row {
        const char* what;
        Expression* node;
        E type;
        std::vector<Expression*> operands;
    };
    const Row rows[] = {
        {"x < y unsigned", b.makeLessThan(1, x, y), E::LessThan, {x, y}},
        {"load <= x unsigned", b.makeLessOrEqual(1, loaded, x), E::LessOrEqual, {loaded, x}},
        {"x < 7 unsigned", b.makeLessThanImmediate(1, x, 7), E::LessThanImm, {x}},
        {"x <= 0xfffe unsigned", b.makeLessOrEqualImmediate(1, x, 0xfffe), E::LessOrEqualImm, {x}},
        {"x != y", b.makeNotEqual(2, x, y), E::NotEqual, {x, y}},
        {"x != 0x9000", b.makeNotEqualImmediate(2, x, 0x9000), E::NotEqualImm, {x}},
        {"a sum < y unsigned", b.makeLessThan(1, sum, y), E::LessThan, {ext(sum), ext(y)}},
        {"x < 0x80000000 unsigned", b.makeLessThanImmediate(1, x, 0x80000000u), E::LessThan,
         {ext(x), ext(c(0x80000000u))}},
        {"x < y signed", b.makeLessThan(0, x, y), E::LessThan, {ext(x), ext(y)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NE(row.node, nullptr);
        EXPECT_EQ(row.node->expressionType, row.type) << expressionTypeName(row.node->expressionType);
        ASSERT_EQ(row.node->operandCount, row.operands.size());
        for (size_t i = 0; i < row.operands.size(); ++i)
            EXPECT_EQ(row.node->operands[i], row.operands[i]) << "operand " << i;
    }
    // Registers 5 and 6 occur in no row above, so this compare is built entirely with the switch
    // off. The switch is restored before the checks because it is global and later tests depend on
    // it.
    OPTIMISE_ADDRESS_CROPPING = false;
    Expression* unkept = b.makeLessThan(1, reg(5), reg(6));
    OPTIMISE_ADDRESS_CROPPING = true;
    EXPECT_EQ(unkept->operands[0]->expressionType, E::SignExtendTo64);
    EXPECT_EQ(unkept->operands[1]->expressionType, E::SignExtendTo64);
}

TEST_F(FoldingRulesTest, TruthValueCombinations)
{
    Expression* x = reg(0);
    Expression* y = reg(1);
    Expression* lt = b.makeLessThan(0, x, y);
    // One of x < y and y <= x holds for each pair, so their Or is 1. With y < x instead, only
    // equality is left out, which gives x != y.
    expectConstant(b.makeLogicalOr(2, lt, b.makeLessOrEqual(0, y, x)), 1);
    EXPECT_EQ(b.makeLogicalOr(2, lt, b.makeLessThan(0, y, x)), b.makeNotEqual(2, x, y));
    // x < y implies x <= y, so the And is just the stricter compare.
    EXPECT_EQ(b.makeLogicalAnd(2, b.makeLessOrEqual(0, x, y), lt), lt);
}

TEST_F(FoldingRulesTest, ParityWithoutAndWithTheProcessorSwitch)
{
    Expression* x = reg(0);
    // Counted after x is made, so the register node is not among the eleven.
    uint32_t before = context->nodePool.nodeCount();
    Expression* parity = b.makeParity(x);
    // constants 4, 2 and 1 (the last shared with the mask), 3 shifts, 3 xors, a not and an and
    EXPECT_EQ(context->nodePool.nodeCount() - before, 11u);
    // The operand is compared with itself here, so this checks just the type, the operand count
    // and the mask; the next line checks the operand's kind. The Not makes the result 1 for an
    // even number of set bits: x = 3 folds to a low bit of 0, inverted to 1.
    expectNode(parity, E::AndImm, {parity->operands[0]}, {1});
    EXPECT_EQ(parity->operands[0]->expressionType, E::Not);
    // The switch is on only while the node is built. The checks below fix the order Parity,
    // AddImm, AndImm but not the amount added.
    BE_TALLIS5_PROCESSOR = true;
    Expression* counted = b.makeParity(reg(1));
    BE_TALLIS5_PROCESSOR = false;
    expectNode(counted, E::AndImm, {counted->operands[0]}, {1});
    EXPECT_EQ(counted->operands[0]->expressionType, E::AddImm);
    EXPECT_EQ(counted->operands[0]->operands[0]->expressionType, E::Parity);
}

TEST_F(FoldingRulesTest, DivideRemainderAndMultiplyHighFolds)
{
    Expression* x = reg(0);
    expectConstant(b.makeDivide(0, c(7), c(2)), 3);
    EXPECT_EQ(b.makeDivide(0, x, c(1)), x);
    // Division by a constant 0 is not folded and stays in the tree, as does the remainder below.
    EXPECT_EQ(b.makeDivide(0, c(7), c(0))->expressionType, E::Divide);
    // -2^31 / -1 is 2^31, which does not fit in a signed word; the same division in C++ is
    // undefined. The fold must give the wrapped quotient 0x80000000 and remainder 0.
    expectConstant(b.makeDivide(0, c(0x80000000), c(0xFFFFFFFF)), 0x80000000);
    expectConstant(b.makeRemainder(0, c(0x80000000), c(0xFFFFFFFF)), 0);
    expectConstant(b.makeRemainder(1, x, c(1)), 0);
    EXPECT_EQ(b.makeRemainder(1, c(7), c(0))->expressionType, E::Remainder);
    // 0xFFFFFFFF * 2 is 0x1FFFFFFFE unsigned, with upper word 1. Signed it is -1 * 2 = -2, whose
    // upper word is all ones.
    expectConstant(b.makeMultiplyHigh(1, c(0xFFFFFFFF), c(2)), 1);
    expectConstant(b.makeMultiplyHigh(0, c(0xFFFFFFFF), c(2)), 0xFFFFFFFF);
}

TEST_F(FoldingRulesTest, SizedShiftFolds)
{
    // A 32-bit shift by 32 moves each bit out and gives 0. C++ leaves that shift undefined on a
    // 32-bit type, so the fold cannot simply use the host operator.
    expectConstant(b.makeShiftLeftSized(0, c(1), c(32), kSize32), 0);
    expectConstant(b.makeShiftRightSized(0, c(0x80000000), c(31), kSize32), 0xFFFFFFFF);
    expectConstant(b.makeShiftRightSized(1, c(0x80000000), c(31), kSize32), 1);
    // A 64-bit shift of a constant is not a 32-bit constant.
    EXPECT_EQ(b.makeShiftLeftSized(0, c(1), c(40), kSize64)->sizeType, uint32_t(kSize64));
}

TEST_F(FoldingRulesTest, ByteSwapOfSixtyFourBitsIsNotBuilt)
{
    // Null is a possible result of makeByteSwap, so callers have to test for it. A single byte has
    // nothing to swap and comes back as it is.
    EXPECT_EQ(b.makeByteSwap(2, kSize64, reg(0)), nullptr);
    EXPECT_EQ(b.makeByteSwap(2, kSize8, reg(0)), reg(0));
}

TEST_F(FoldingRulesTest, SelectOfAConstantCondition)
{
    EXPECT_EQ(b.makeSelect(c(0), reg(0), reg(1)), reg(1));
    // Any nonzero condition selects the second argument, not just 1.
    EXPECT_EQ(b.makeSelect(c(5), reg(0), reg(1)), reg(0));
}

} // namespace
