// The node model: virtual slot order, use counting, possible-bits masks and refused operations.
#include "IRTestSupport.h"

#include <cstring>

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its
// virtual-table entry; slot n sits at offset 8n.
template <typename Member>
long slotOf(Member member)
{
    // On this ABI the member pointer is wider than one long, and memcpy copies only its first
    // word, the one that holds the encoded entry. For slot 2 the word is 1 + 16 = 17, and (17 - 1)
    // / 8 gives 2. A non-virtual member would yield its code address here instead, so only virtual
    // members belong in the table below.
    long raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    return (raw - 1) / 8;
}

TEST(IRNodeSlotOrder, EveryLevelKeepsItsFixedSlots)
{
    // The numbers 21 to 23 occur twice on purpose: Expression and ResultDestination each number
    // their own virtuals on from 21, after the ones they share through AbstractOperation. A new
    // virtual declared ahead of a listed one moves that one and its successors up by a slot, so
    // additions must go where no listed number changes.
    struct Row {
        long slot;
        long expected;
        const char* name;
    } rows[] = {
        {slotOf(&AbstractOperation::getAliasExpression), 2, "getAliasExpression"},
        {slotOf(&AbstractOperation::getAliasOffset), 3, "getAliasOffset"},
        {slotOf(&AbstractOperation::generateLite), 4, "generateLite"},
        {slotOf(&AbstractOperation::generateHeavy), 5, "generateHeavy"},
        {slotOf(&AbstractOperation::generateValue), 6, "generateValue"},
        {slotOf(&AbstractOperation::generate), 7, "generate"},
        {slotOf(&AbstractOperation::generateStatement), 8, "generateStatement"},
        {slotOf(&AbstractOperation::addUse), 9, "addUse"},
        {slotOf(&AbstractOperation::removeUse), 10, "removeUse"},
        {slotOf(&AbstractOperation::getResult), 11, "getResult"},
        {slotOf(&AbstractOperation::isBranch), 12, "isBranch"},
        {slotOf(&AbstractOperation::isConditionalBranch), 13, "isConditionalBranch"},
        {slotOf(&AbstractOperation::isBlockExit), 14, "isBlockExit"},
        {slotOf(&AbstractOperation::consumeResult), 15, "consumeResult"},
        {slotOf(&AbstractOperation::getComputed), 16, "getComputed"},
        {slotOf(&AbstractOperation::getCondition), 17, "getCondition"},
        {slotOf(&AbstractOperation::getFalseDest), 18, "getFalseDest"},
        {slotOf(&AbstractOperation::getTrueDest), 19, "getTrueDest"},
        {slotOf(&AbstractOperation::getSuccessorType), 20, "getSuccessorType"},
        {slotOf(&Expression::getRegID), 21, "Expression::getRegID"},
        {slotOf(&Expression::getPossibleBitsMask), 22, "getPossibleBitsMask"},
        {slotOf(&Expression::getDestinationType), 23, "getDestinationType"},
        {slotOf(&ResultDestination::setDefinitionExpr), 21, "setDefinitionExpr"},
        {slotOf(&ResultDestination::getDefinitionExpr), 22, "getDefinitionExpr"},
        {slotOf(&ResultDestination::getRegID), 23, "ResultDestination::getRegID"},
        {slotOf(&ResultDestination::releaseDefinitionResult), 24, "releaseDefinitionResult"},
        {slotOf(&AbstractSuccessor::resolveSuccessor), 25, "resolveSuccessor"},
        {slotOf(&AbstractSuccessor::getResolvedSuccessor), 26, "getResolvedSuccessor"},
        {slotOf(&AbstractBranch::generateGroupBlockBranch), 27, "generateGroupBlockBranch"},
        {slotOf(&GenericExpressionInterfaceIRMkI::makeAdd), 2, "makeAdd"},
        {slotOf(&GenericExpressionInterfaceIRMkI::makeSelect), 30, "makeSelect"},
        {slotOf(&GenericExpressionInterfaceIRMkI::unsupportedOperation), 34, "unsupportedOperation"},
        {slotOf(&GenericExpressionInterfaceIRMkI::compareAddresses), 43, "compareAddresses"},
        {slotOf(&GenericExpressionInterfaceIRMkI::makeConditionalBranch), 44, "makeConditionalBranch"},
        {slotOf(&GenericExpressionInterfaceIRMkI::makeFusedBranch), 58, "makeFusedBranch"},
        {slotOf(&GenericExpressionInterfaceIRMkI::makeBranchBitTest), 67, "makeBranchBitTest"},
        {slotOf(&GenericExpressionInterfaceIRMkI::unsupportedQuery), 68, "unsupportedQuery"},
        {slotOf(&GenericExpressionInterfaceIRMkI::makeRotateLeftImmediate), 83, "makeRotateLeftImmediate"},
    };
    // EXPECT rather than ASSERT lets the loop finish, so an inserted virtual shows up as a run of
    // rows that are off by one, each under its name.
    for (const Row& row : rows)
        EXPECT_EQ(row.slot, row.expected) << row.name;
}

TEST(IRNodeSlotOrder, EveryNodeClassFitsOneSlotAndTheEnumerationHas283Values)
{
    // Nodes live in pool slots of one fixed size, so a field added to these classes must still
    // leave them within kSlotSize.
    EXPECT_LE(sizeof(RegisterDefinition), size_t(IRNodePool::kSlotSize));
    EXPECT_LE(sizeof(ConditionalBranch), size_t(IRNodePool::kSlotSize));
    EXPECT_EQ(kExpressionTypeCount, 283u);
    EXPECT_STREQ(expressionTypeName(ExpressionType::StringScan), "StringScan");
    // The enumeration has unnamed values: for 9 the lookup returns a null pointer, not an empty
    // string, so code that prints a name has to be ready for null. This line compares pointers,
    // while the one above compares text.
    EXPECT_EQ(expressionTypeName(ExpressionType(9)), nullptr);
}

class UseCountTest : public IRTest {};

TEST_F(UseCountTest, UnattachedNodesTakeNoUses)
{
    // Building a node stores its operands but takes no use of them. Operand counts move only when
    // the consumer itself gets its first use.
    Expression* a = reg(0);
    Expression* sum = builder().makeAdd(2, a, reg(1));
    EXPECT_EQ(sum->useCount, 0);
    EXPECT_EQ(a->useCount, 0);
}

TEST_F(UseCountTest, FirstAttachmentTakesOperandUsesOnceAndTheLastReleaseCascades)
{
    Expression* a = reg(0);
    Expression* b = reg(1);
    Expression* sum = builder().makeAdd(2, a, b);
    Expression* outer = builder().makeXor(2, sum, reg(2));
    // The step from 0 to 1 attaches outer: it takes one use of sum, and sum, going from 0 to 1 in
    // turn, takes one of a and one of b.
    outer->addUse();
    EXPECT_EQ(outer->useCount, 1);
    EXPECT_EQ(sum->useCount, 1);
    EXPECT_EQ(a->useCount, 1);
    // Going from 1 to 2 touches only the node's own count. If each addUse were passed down, sum
    // would be at 2 here and the releases would have to match it.
    outer->addUse();
    EXPECT_EQ(outer->useCount, 2);
    EXPECT_EQ(sum->useCount, 1);
    sum->addUse(); // a second consumer of sum
    // Outer goes 2, 1, 0. Only the step to 0 releases operands, taking sum from 2 to 1, and
    // because sum is still in use the cascade stops there and a keeps its count.
    outer->removeUse();
    outer->removeUse();
    EXPECT_EQ(outer->useCount, 0);
    EXPECT_EQ(sum->useCount, 1); // still held by the second consumer
    EXPECT_EQ(a->useCount, 1);
    // The last use of sum goes away, so now its own operands are released.
    sum->removeUse();
    EXPECT_EQ(a->useCount, 0);
    EXPECT_EQ(b->useCount, 0);
}

TEST_F(UseCountTest, GivingUpAStoreReleasesItsAddressAndValue)
{
    Expression* address = builder().makeAddImmediate(2, reg(0), 8);
    Expression* value = builder().makeAdd(2, reg(1), reg(2));
    // A store has no consumer to attach it. The builder gives it its one use straight away, which
    // is why address and value already stand at 1 without an addUse in this test.
    AbstractOperation* store = builder().makeStore(address, value, kSize32, kUnsigned);
    EXPECT_EQ(store->useCount, 1);
    EXPECT_EQ(value->useCount, 1);
    EXPECT_EQ(address->useCount, 1);
    // Dropping that single use makes the store dead, and the release runs through the value's add
    // down to the registers it reads.
    store->removeUse();
    EXPECT_EQ(value->useCount, 0);
    EXPECT_EQ(address->useCount, 0);
    EXPECT_EQ(reg(1)->useCount, 0);
}

class MaskTest : public IRTest {};

TEST_F(MaskTest, DefaultMasksFollowSizeAndDestination)
{
    // For signed and unsigned values the size bounds the mask: 8 bits give 0xFF, 16 give 0xFFFF. A
    // plain-bits byte makes no promise about the bits above it, so all 64 stay possible.
    EXPECT_EQ(reg(8, kUnsigned, kSize8)->getPossibleBitsMask(), 0xFFu);
    EXPECT_EQ(reg(16, kSigned, kSize16)->getPossibleBitsMask(), 0xFFFFu);
    EXPECT_EQ(reg(1, kPlainBits, kSize8)->getPossibleBitsMask(), ~uint64_t(0));
    EXPECT_EQ(reg(2, kUnsigned, kSize64)->getPossibleBitsMask(), ~uint64_t(0));
    // The mask of a constant covers its 32 bits only and is not sign-extended, even with bit 31
    // set.
    EXPECT_EQ(c(0xFFFFFFFF)->getPossibleBitsMask(), 0xFFFFFFFFu);
}

TEST_F(MaskTest, ShiftAndMultiplyMasks)
{
    Expression* byte = reg(8, kUnsigned, kSize8);
    // The operand's mask moves with the value: 0xFF << 4 is 0xFF0.
    EXPECT_EQ(builder().makeShiftLeftImmediate(2, byte, 4)->getPossibleBitsMask(), 0xFF0u);
    // Times 8 is a shift by three, so the mask is exact: 0xFF * 8 = 0x7F8. Times 3 is no single
    // shift and gets no such bound.
    Expression* times8 = builder().makeMultiplyImmediate(2, byte, 8);
    EXPECT_EQ(times8->getPossibleBitsMask(), 0xFF * 8u);
    Expression* times3 = builder().makeMultiplyImmediate(2, byte, 3);
    EXPECT_EQ(times3->getPossibleBitsMask(), ~uint64_t(0)); // the default of a plain node
}

// Nodes are made directly here to reach the mask rules with chosen operand masks.
TEST_F(MaskTest, ArithmeticShiftRightFillsWithTheSignOnlyWhenItMayBeSet)
{
    auto shiftOf = [&](uint32_t operandMask, uint32_t count) {
        // The AND is there only to give the operand a known mask. With a signed byte as the node's
        // type, bit 7 is the sign that the shift copies.
        Expression* operand = builder().makeAndImmediate(2, reg(8, kUnsigned, kSize8), operandMask);
        AbstractOperation* node = context->createNode(ExpressionType::ShiftRightImm);
        node->operands[0] = operand;
        node->operandCount = 1;
        node->immediates[0] = count;
        node->immediateCount = 1;
        node->sizeType = kSize8;
        node->destinationType = kSigned;
        return static_cast<Expression*>(node)->getPossibleBitsMask();
    };
    // 0x80 >> 4 is 0x08, and since bit 7 may be set the four vacated bits 0xF0 are possible too,
    // giving 0xF8. With 0x7F the sign bit is known to be clear, so nothing is filled in and 0x07
    // remains.
    EXPECT_EQ(shiftOf(0x80, 4), 0xF8u);
    EXPECT_EQ(shiftOf(0x7F, 4), 0x07u);
    AbstractOperation* byZero = context->createNode(ExpressionType::ShiftLeftImm);
    byZero->operands[0] = reg(8, kUnsigned, kSize8);
    byZero->operandCount = 1;
    // Shifting a 64-bit value by 64 is undefined in C++, so the mask rule cannot simply shift by
    // the count. Every bit has left the word, and the mask must be 0.
    byZero->immediates[0] = 64;
    EXPECT_EQ(static_cast<Expression*>(byZero)->getPossibleBitsMask(), 0u);
    byZero->immediates[0] = 0;
    EXPECT_EQ(static_cast<Expression*>(byZero)->getPossibleBitsMask(), 0xFFu);
}

TEST_F(MaskTest, OrImmediateWithBit31SetsTheUpperMaskBitsAndComparesGiveOne)
{
    AbstractOperation* node = context->createNode(ExpressionType::OrImm);
    node->operands[0] = reg(8, kUnsigned, kSize8);
    node->operandCount = 1;
    // The immediate counts as a signed 32-bit value: 0x80000000 extends to 0xFFFFFFFF80000000, and
    // the byte operand adds 0xFF.
    node->immediates[0] = 0x80000000;
    EXPECT_EQ(static_cast<Expression*>(node)->getPossibleBitsMask(), 0xFFFFFFFF800000FFull);
    EXPECT_EQ(builder().makeLessThan(1, reg(0), reg(1))->getPossibleBitsMask(), 1u);
}

// A float compare's value is a truth value too: masking it to a byte (SETcc after FCOMI, then
// MOVZX) leaves the compare itself.
TEST_F(MaskTest, FloatComparesGiveOneAndAByteMaskOfOneIsTheCompare)
{
    Expression* a = reg(128, kDoubleFloat, kSize64);
    Expression* b = reg(132, kDoubleFloat, kSize64);
    Expression* compares[] = {builder().makeFloatLessThan(a, b), builder().makeFloatLessOrEqual(a, b),
                              builder().makeFloatLessOrGreater(a, b)};
    for (Expression* compare : compares) {
        EXPECT_EQ(compare->getPossibleBitsMask(), 1u) << toU32(compare->expressionType);
        // The pointers are compared: the mask 1 lies within 0xFF, so the AND would clear nothing
        // and the builder hands back its operand instead of a new node.
        EXPECT_EQ(builder().makeAndImmediate(2, compare, 0xFF), compare) << toU32(compare->expressionType);
    }
}

class RefusedOperationTest : public IRTest {};

TEST_F(RefusedOperationTest, GetResultOfASingleResultNodeEndsTheProcess)
{
    Expression* sum = builder().makeAdd(2, reg(0), reg(1));
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
    // The text is matched as a regular expression against the child's error output.
    EXPECT_EXIT(sum->getResult(0), ::testing::ExitedWithCode(1),
                "AbstractOperation::getResult:Operation not supported on this type");
}

TEST_F(RefusedOperationTest, AliasOfANonMemoryNodeEndsTheProcess)
{
    Expression* sum = builder().makeAdd(2, reg(0), reg(1));
    EXPECT_EXIT(sum->getAliasExpression(), ::testing::ExitedWithCode(1),
                "AbstractOperation::getAliasExpression:Operation not supported on this type");
}

TEST_F(RefusedOperationTest, GenerateNamesTheExpressionType)
{
    Expression* sum = builder().makeAdd(2, reg(0), reg(1));
    // The parentheses are escaped because the pattern is a regular expression. The 0 is the add's
    // numeric type, so renumbering the enumeration changes this message.
    EXPECT_EXIT(sum->generate(), ::testing::ExitedWithCode(1),
                "AbstractOperation::generate\\(\\) for ExpressionType 0 called");
}

} // namespace

namespace {
TEST(IRNodeRecord, LeavesRoomInTheSlotForACodeGeneratorField)
{
    // NodeRecord must leave at least a pointer and 8 more bytes free in the slot, 16 bytes where
    // pointers take 8.
    EXPECT_LE(sizeof(NodeRecord) + sizeof(void*) + 8, size_t(IRNodePool::kSlotSize));
}
} // namespace
