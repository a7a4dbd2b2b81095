// The x86 node constructors: class, operands and header of each node, which requests share a
// node, the memory nodes' place in the block's order, and the x87 constant table.
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/Sx86/X87ConstantTable.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRModifier.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "ReferenceEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using E = ExpressionType;

// Gives each test a fresh IRContext, installed in the global expressionBuilder that the node
// constructors work through. Nodes a and b read registers 0 and 1, so they are two distinct
// operands whose order can be checked.
class X86NodeBuilders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ir.reset(new IRContext);
        // Must come before the register reads below, which build their nodes in the installed
        // context.
        expressionBuilder.irContext = ir.get();
        a = expressionBuilder.readRegister32(0, kPlainBits);
        b = expressionBuilder.readRegister32(1, kPlainBits);
    }
    // Clears the global pointer while the context is still alive. The unique_ptr frees the context
    // later, and the builder would otherwise keep a dangling pointer.
    void TearDown() override { expressionBuilder.irContext = nullptr; }

    // Owns the context. SetUp replaces it, so a and b have to be read again each time, and nodes
    // from an earlier context must not be used after that.
    std::unique_ptr<IRContext> ir;
    Expression* a = nullptr;
    Expression* b = nullptr;
};

TEST_F(X86NodeBuilders, EqualRequestsShareOneNodeWithTheOperandsInOrder)
{
    const struct {
        Expression* (*make)(Expression*, Expression*);
        E type;
    } makers[] = {
        {makeX87Compare, E::X87Compare},
        {makeX87CompareExtended, E::X87Op82},
        {makeX87StatusWord, E::X87StatusWord},
        {makeGlobalDescriptorTable, E::GlobalDescriptorTable},
        {makeLocalDescriptorTable, E::LocalDescriptorTable},
    };
    // Operand order is part of the key: (a, b) asked twice gives one node, while (b, a) gives
    // another. Merging the two would turn a compare around. The use count stays 0 after repeated
    // requests, because building a node does not count as using it.
    for (const auto& m : makers) {
        Expression* first = m.make(a, b);
        EXPECT_EQ(first->expressionType, m.type);
        EXPECT_EQ(m.make(a, b), first) << expressionTypeName(m.type);
        EXPECT_NE(m.make(b, a), first) << expressionTypeName(m.type);
        ASSERT_EQ(first->operandCount, 2u);
        EXPECT_EQ(first->operands[0], a);
        EXPECT_EQ(first->operands[1], b);
        EXPECT_EQ(first->sizeType, uint32_t(kNotSized));
        EXPECT_EQ(first->destinationType, uint32_t(kPlainBits));
        EXPECT_EQ(first->registerClass(), 0u);
        EXPECT_EQ(first->useCount, 0);
        EXPECT_EQ(first->index, kNoIndex);
    }
}

TEST_F(X86NodeBuilders, OneOperandClassesCarryTheirKeyTypeAndClass)
{
    // In these rows the register class follows the destination type: 1 for a double result and 0
    // for plain bits.
    const struct {
        E type;
        uint32_t destinationType, sizeType, registerClass;
    } formats[] = {
        {E::Int64ToFloat, kDoubleFloat, kSize64, 1},  {E::FpLoadFormat261, kDoubleFloat, kSize64, 1},
        {E::FpStoreFormat260, kPlainBits, kSize32, 0}, {E::X87Op56, kPlainBits, kNotSized, 0},
        {E::X87Op57, kPlainBits, kNotSized, 0},       {E::X87Op60, kPlainBits, kNotSized, 0},
        {E::X87Op61, kPlainBits, kNotSized, 0},       {E::X87Op58, kPlainBits, kNotSized, 0},
        {E::X87Op59, kPlainBits, kNotSized, 0},       {E::X87Op74, kPlainBits, kNotSized, 0},
        {E::X87Op75, kPlainBits, kNotSized, 0},
    };
    for (const auto& f : formats) {
        // Int64ToFloat has a builder of its own, while the other types are passed to
        // makeFloatFormat. A type that function does not handle, such as Add, gives null instead
        // of a node.
        Expression* node = f.type == E::Int64ToFloat ? makeInt64ToFloat(a) : makeFloatFormat(f.type, a);
        ASSERT_NE(node, nullptr) << expressionTypeName(f.type);
        EXPECT_EQ(node->expressionType, f.type);
        EXPECT_EQ(node->destinationType, f.destinationType) << expressionTypeName(f.type);
        EXPECT_EQ(node->sizeType, f.sizeType) << expressionTypeName(f.type);
        EXPECT_EQ(node->registerClass(), f.registerClass) << expressionTypeName(f.type);
        EXPECT_EQ(node->operands[0], a);
        EXPECT_EQ(f.type == E::Int64ToFloat ? makeInt64ToFloat(a) : makeFloatFormat(f.type, a), node);
    }
    EXPECT_EQ(makeFloatFormat(E::Add, a), nullptr);
    // Each control-word load sets the host's rounding in program order: never shared.
    EXPECT_NE(makeX87ControlWord(a), makeX87ControlWord(a));
}

TEST_F(X86NodeBuilders, RoundingKeysOnTheValueType)
{
    // The same operand is rounded as two value types. If the type were left out of the key, the
    // second request would return the double node with the wrong destinationType.
    Expression* asDouble = makeRoundToInteger(a, kDoubleFloat);
    Expression* asExtended = makeRoundToInteger(a, 5);
    EXPECT_NE(asDouble, asExtended);
    EXPECT_EQ(makeRoundToInteger(a, kDoubleFloat), asDouble);
    EXPECT_EQ(asDouble->destinationType, uint32_t(kDoubleFloat));
    EXPECT_EQ(asExtended->destinationType, 5u);
    EXPECT_EQ(asDouble->registerClass(), 1u);
}

TEST_F(X86NodeBuilders, AtomicBitRequestsAreNeverSharedAndKeepTheirOrder)
{
    Expression* mask = expressionBuilder.makeConstant(8);
    // Positions are taken relative to this count, so the test does not rely on the list being
    // empty at the start.
    uint32_t before = ir->loadStores.count;
    Expression* first = makeAtomicBitSet(a, mask, kSize32);
    Expression* second = makeAtomicBitSet(a, mask, kSize32);
    Expression* reset = makeAtomicBitReset(a, mask, kSize16);
    Expression* complement = makeAtomicBitComplement(a, mask, kSize32);
    // Asserted, not just expected, because the loop below indexes the four new entries.
    ASSERT_EQ(ir->loadStores.count, before + 4);
    // Each request is a separate read-modify-write of memory. Sharing a node between equal
    // requests would drop one of them, and the second set must see the bit that the first one
    // left.
    EXPECT_NE(first, second);
    const Expression* inOrder[] = {first, second, reset, complement};
    const E types[] = {E::AtomicBitTestSet, E::AtomicBitTestSet, E::AtomicBitTestReset, E::AtomicBitTestComplement};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ir->loadStores.items[before + i], inOrder[i]);
        EXPECT_EQ(inOrder[i]->expressionType, types[i]);
        EXPECT_TRUE(inOrder[i]->hasFlag(NodeFlag::OrderedMemory));
        EXPECT_EQ(inOrder[i]->operands[1], mask);
        // The address is the cropped 32-bit subject address.
        EXPECT_EQ(inOrder[i]->operands[0], expressionBuilder.makeCroppedAddress(a, 1));
    }
    EXPECT_EQ(reset->sizeType, uint32_t(kSize16));
    EXPECT_EQ(first->sizeType, uint32_t(kSize32));
}

TEST_F(X86NodeBuilders, DivideHasTwoPartsAndSharesOnlyWithTheSameSignedness)
{
    // The operands are the high half of the dividend, the low half and the divisor, in that order.
    // The next test feeds them as EDX, EAX and the divisor.
    Expression* divisor = expressionBuilder.readRegister32(3, kPlainBits);
    Expression* unsignedDivide = makeX86Divide(a, b, divisor, kUnsigned);
    EXPECT_EQ(makeX86Divide(a, b, divisor, kUnsigned), unsignedDivide);
    // Signedness is kept in destinationType and belongs to the key, since the same bits divide
    // differently: 0xFFFFFFFF:0xFFFFFFF9 is -7 when signed and a huge number when unsigned.
    Expression* signedDivide = makeX86Divide(a, b, divisor, kSigned);
    EXPECT_NE(signedDivide, unsignedDivide);
    EXPECT_EQ(unsignedDivide->expressionType, E::X86Divide);
    EXPECT_EQ(unsignedDivide->destinationType, uint32_t(kUnsigned));
    EXPECT_EQ(signedDivide->destinationType, uint32_t(kSigned));
    ASSERT_EQ(unsignedDivide->operandCount, 3u);
    EXPECT_EQ(unsignedDivide->operands[0], a);
    EXPECT_EQ(unsignedDivide->operands[1], b);
    EXPECT_EQ(unsignedDivide->operands[2], divisor);
    // Part 0 is the quotient and part 1 the remainder. Each is a projection whose single operand
    // is the divide, with no register assigned yet.
    for (uint32_t i = 0; i < 2; ++i) {
        Expression* part = unsignedDivide->getResult(i);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->expressionType, E::ResultProjection);
        EXPECT_EQ(part->operands[0], unsignedDivide);
        EXPECT_EQ(part->aRegId, kNoARegID);
        EXPECT_EQ(part->operandCount, 1u);
    }
    EXPECT_NE(unsignedDivide->getResult(0), unsignedDivide->getResult(1));
}

// The IR pass lowers the divide through its parts: a 64-bit divide and the remainder from it.
TEST_F(X86NodeBuilders, DividePartsFeedTheLoweringPass)
{
    // Row one divides 0x100000000 by 3: 3 * 0x55555555 is 0xFFFFFFFF, which leaves 1. Row three is
    // signed like row two, but a zero high half makes the dividend 4294967289, so the quotient is
    // 2147483644 and not -3. It would fail if only the low half were divided.
    const struct {
        uint32_t edx, eax, divisor, signedness, quotient, remainder;
    } rows[] = {
        {1, 0, 3, kUnsigned, 0x55555555, 1},
        {0xFFFFFFFF, 0xFFFFFFF9, 2, kSigned, 0xFFFFFFFD, 0xFFFFFFFF}, // -7 / 2
        {0, 0xFFFFFFF9, 2, kSigned, 0x7FFFFFFC, 1},
    };
    for (const auto& row : rows) {
        // The pass rewrites nodes in place, so each row needs a context of its own. The framework
        // has already called SetUp once, and this call simply replaces that context.
        SetUp();
        Expression* divisor = expressionBuilder.readRegister32(3, kPlainBits);
        Expression* node = makeX86Divide(a, b, divisor, row.signedness);
        Expression* quotient = node->getResult(0);
        Expression* remainder = node->getResult(1);
        // Both parts get a use before the pass runs, standing in for the consumers they would have
        // in a block.
        quotient->addUse();
        remainder->addUse();
        // Only the quotient is passed in, yet the remainder is rewritten as well. Both keep their
        // addresses and change only in type and operands, so pointers taken before the call remain
        // valid.
        irModifyNode(expressionBuilder, quotient, *ir);
        EXPECT_EQ(quotient->expressionType, E::Divide);
        EXPECT_EQ(remainder->expressionType, E::Subtract);
        ReferenceEvaluator eval;
        // The indices match the register numbers read by a, b and divisor.
        eval.registers[0] = row.edx;
        eval.registers[1] = row.eax;
        eval.registers[3] = row.divisor;
        // Results are cut to 32 bits before the compare, so a quotient of -3 reads as 0xFFFFFFFD.
        EXPECT_EQ(uint32_t(eval.evaluate(quotient)), row.quotient) << std::hex << row.edx << ":" << row.eax;
        EXPECT_EQ(uint32_t(eval.evaluate(remainder)), row.remainder) << std::hex << row.edx << ":" << row.eax;
        TearDown();
    }
}

TEST_F(X86NodeBuilders, MultiResultNodesAnswerEveryPart)
{
    // The StringScan node serves only as a holder for parts. They are all set before the first is
    // read back, so a part stored over another one's place would be noticed.
    AbstractOperation* node = ir->createNode(E::StringScan);
    Expression* parts[kMaxResultParts];
    for (uint32_t i = 0; i < kMaxResultParts; ++i) {
        parts[i] = static_cast<Expression*>(ir->createNode(E::ResultProjection));
        setResultPart(node, i, parts[i]);
    }
    for (uint32_t i = 0; i < kMaxResultParts; ++i)
        EXPECT_EQ(node->getResult(i), parts[i]) << "part " << i;
}

TEST_F(X86NodeBuilders, X87ConstantsAreNeverShared)
{
    // Index 0 is the table row for 1.0. Equal requests still give separate nodes, unlike most
    // builders above.
    Expression* one = makeX87ConstantFromIndex(0, kDoubleFloat);
    Expression* again = makeX87ConstantFromIndex(0, kDoubleFloat);
    EXPECT_NE(one, again);
    auto* constant = static_cast<X87ConstantExpr*>(one);
    EXPECT_EQ(constant->expressionType, E::X87Op150);
    EXPECT_EQ(constant->constantIndex(), 0u);
    EXPECT_EQ(constant->registerClass(), 1u);
    EXPECT_EQ(constant->destinationType, uint32_t(kDoubleFloat));
    // The constant is carried in the node itself, so it has an immediate and no operands.
    EXPECT_TRUE(constant->hasFlag(NodeFlag::HasImmediate));
    EXPECT_EQ(constant->operandCount, 0u);
}

// 1.0 and -2.5 in the x87's 80-bit format: sign and biased exponent (16383), then the
// significand with its explicit integer bit.
TEST_F(X86NodeBuilders, X87ConstantsFromValuesCarryTheExtendedForm)
{
    // kExplicitValue in place of a table index says that the node carries its own significand and
    // exponent. For 1.0 the exponent is 0 + 16383 = 0x3FFF, and only the integer bit of the
    // significand is set.
    auto* one = static_cast<X87ConstantExpr*>(makeX87ConstantFromDouble(1.0, kDoubleFloat));
    EXPECT_EQ(one->constantIndex(), X87ConstantExpr::kExplicitValue);
    EXPECT_EQ(one->signAndExponent(), 0x3FFF);
    EXPECT_EQ(one->significand(), 0x8000000000000000ull);
    // -2.5 is -1.25 * 2^1. The exponent is 1 + 16383 = 0x4000, and the sign bit makes it 0xC000.
    // The significand 1.01 in binary gives 0xA in the top four bits.
    auto* negative = static_cast<X87ConstantExpr*>(makeX87ConstantFromDouble(-2.5, 5));
    EXPECT_EQ(negative->signAndExponent(), 0xC000);
    EXPECT_EQ(negative->significand(), 0xA000000000000000ull);
    EXPECT_EQ(negative->destinationType, 5u);
    // This is pi with a full 64-bit significand, passed significand first. It must arrive bit for
    // bit, and a detour through a double would keep only 53 bits.
    auto* given = static_cast<X87ConstantExpr*>(makeX87ConstantFromExtended(0xC90FDAA22168C235ull, 0x4000, 5));
    EXPECT_EQ(given->significand(), 0xC90FDAA22168C235ull);
    EXPECT_EQ(given->signAndExponent(), 0x4000);
    EXPECT_EQ(given->registerClass(), 1u);
}

// Comparing bits is stricter than comparing doubles, for which 0.0 and -0.0 are equal. Copying
// with memcpy avoids reading the double through a pointer of another type.
uint64_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Uses no fixture, because the tables are plain data and need no IRContext.
TEST(X87ConstantTable, RowsAreTheHostsValuesAndIndex7TheQuietNaN)
{
    const double expected[7] = {1.0, 0.0, std::log2(10.0), M_LOG2E, M_PI, M_LN2, std::log10(2.0)};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(x87ConstantBits[i], bitsOf(expected[i])) << "row " << i;
    EXPECT_EQ(x87ConstantBits[7], 0xFFF8000000000000ull);
    // The second table holds the same rows with the eight bytes of each value reversed, so a
    // change to a row has to be made in both.
    for (uint32_t i = 0; i < kX87ConstantRows; ++i)
        EXPECT_EQ(x87ConstantBitsReversed[i], __builtin_bswap64(x87ConstantBits[i])) << "row " << i;
}

} // namespace
