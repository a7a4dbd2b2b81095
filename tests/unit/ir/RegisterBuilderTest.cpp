// Register reads and definitions, cropped addresses, access identifiers, atomics and the
// overlap of two accesses.
#include "irConstructor/common/IRPassSwitches.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "IRTestSupport.h"

#include <unistd.h>

namespace {

using E = ExpressionType;

class RegisterBuilderTest : public IRTest {
protected:
    GenericExpressionInterfaceIRMkI& b = builder();
};

TEST_F(RegisterBuilderTest, ReadsAreSharedUntilTheRegisterIsDefined)
{
    Expression* eax = reg(0, kUnsigned, kSize32);
    EXPECT_EQ(reg(0, kSigned, kSize16), eax); // the first read fixes the node
    EXPECT_EQ(eax->getRegID(), 0u);
    EXPECT_TRUE(eax->hasFlag(NodeFlag::RegisterRead));
    Expression* value = b.makeAdd(2, reg(1), reg(2));
    b.setRegDef(0, value);
    EXPECT_EQ(reg(0), value);
}

TEST_F(RegisterBuilderTest, SmallConstantsMakeImmediateDefinitions)
{
    b.setRegDef(1, c(7));
    AbstractOperation* immediate = context->definitions[1];
    EXPECT_EQ(immediate->expressionType, E::RegDefinitionImm);
    EXPECT_TRUE(immediate->hasFlag(NodeFlag::HasImmediate));
    EXPECT_EQ(static_cast<ResultDestination*>(immediate)->getDefinitionExpr(), c(7));
    b.setRegDef(2, c(65536));
    AbstractOperation* plain = context->definitions[2];
    EXPECT_EQ(plain->expressionType, E::RegDefinition);
    EXPECT_EQ(plain->operands[0], c(65536));
    EXPECT_EQ(c(65536)->useCount, 1);
    EXPECT_TRUE(plain->hasFlag(NodeFlag::RegisterDefinition));
    EXPECT_EQ(plain->useCount, 1);
}

TEST_F(RegisterBuilderTest, AssigningARegisterItsOwnValueWritesNothing)
{
    b.assignRegister(0, reg(0, kPlainBits, kSize32));
    EXPECT_EQ(context->definitions[0], nullptr);
    EXPECT_EQ(context->memoryOperations.count(), 0u);
}

TEST_F(RegisterBuilderTest, ReassigningTheEntryValueSettlesThePendingDefinition)
{
    Expression* entry = reg(0);
    b.setRegDef(0, b.makeAdd(2, reg(1), reg(2)));
    b.assignRegister(0, entry);
    EXPECT_EQ(context->definitions[0], nullptr);
    EXPECT_EQ(reg(0), entry);
}

TEST_F(RegisterBuilderTest, ReadBeforeWrittenBitsInAGroupBlock)
{
    context->settings.groupBlockInProgress = true;
    context->resetForBlock();
    b.setRegDef(3, reg(1));
    reg(3);
    EXPECT_FALSE(IRContext::testBit(context->readBeforeWritten, 3));
    EXPECT_TRUE(IRContext::testBit(context->readBeforeWritten, 1));
    EXPECT_TRUE(IRContext::testBit(context->written, 3));
}

TEST_F(RegisterBuilderTest, ASupersededDefinitionIsReleasedAndUnlinked)
{
    Expression* first = b.makeAdd(2, reg(1), reg(2));
    b.setRegDef(0, first);
    AbstractOperation* d1 = context->definitions[0];
    b.setRegDef(0, reg(3));
    EXPECT_EQ(d1->useCount, 0);
    EXPECT_EQ(first->useCount, 0);
    EXPECT_EQ(context->definitions[0]->link, nullptr);
}

TEST_F(RegisterBuilderTest, PinnedDefinitionsAreKeptInPreciseModeWithCodeReduction)
{
    context->settings.noExactRegisterState = false;
    context->settings.peCodeReduction = true;
    b.setRegDef(0, b.makeAdd(2, reg(1), reg(2)));
    AbstractOperation* d1 = context->definitions[0];
    context->pinRegisterDefinitions();
    b.setRegDef(0, reg(3));
    EXPECT_EQ(d1->expressionType, E::KeptRegDefinition);
    EXPECT_TRUE(d1->hasFlag(NodeFlag::SupersededPinned));
    EXPECT_EQ(context->definitions[0]->link, d1);
    EXPECT_EQ(IRContext::getValueSource(context->definitions[0]), d1);
    EXPECT_EQ(context->listedCount, 2);
}

TEST_F(RegisterBuilderTest, TwentyDefinitionsInPreciseModeMarkAllRegisters)
{
    context->settings.noExactRegisterState = false;
    for (uint32_t r = 0; r < 20; ++r)
        b.setRegDef(r, reg(30 + r));
    EXPECT_EQ(context->allRegistersListed, 1);
    EXPECT_EQ(context->listedCount, 0);
}

TEST_F(RegisterBuilderTest, CroppedAddresses)
{
    Expression* esi = reg(6);
    Expression* plus16 = b.makeAddImmediate(2, esi, 16);
    EXPECT_EQ(b.makeCroppedAddress(plus16, 1), plus16);
    OPTIMISE_ADDRESS_CROPPING = false;
    Expression* cropped = b.makeCroppedAddress(plus16, 1);
    OPTIMISE_ADDRESS_CROPPING = true;
    EXPECT_EQ(cropped->expressionType, E::CroppedAddress);
    EXPECT_EQ(b.makeCroppedAddress(cropped, 1), cropped);
    Expression* narrow = reg(16, kUnsigned, kSize16);
    Expression* sum = b.makeAdd(2, narrow, c(0x1000)); // an add-immediate node
    EXPECT_EQ(b.makeCroppedAddress(sum, 0)->expressionType, E::CroppedAddress);
    Expression* wideSum = b.makeAdd(2, narrow, c(0x100000)); // an add node with a constant
    EXPECT_EQ(b.makeCroppedAddress(wideSum, 0), wideSum);
    EXPECT_EQ(b.makeCroppedAddress(c(12), 0), c(12));
}

// A value whose host register may hold bits above the low word is cropped; one whose node
// leaves that word clear is used as it is.
TEST_F(RegisterBuilderTest, CropsOnlyValuesWhoseUpperWordMayBeSet)
{
    Expression* ebx = reg(3);
    Expression* ecx = reg(1);
    Expression* sum = b.makeAdd(2, ebx, ecx);
    Expression* other = b.makeAdd(2, ebx, reg(2));
    Expression* byte = b.makeLoad(ebx, kSize8, kUnsigned);
    Expression* signedByte = b.makeLoad(ecx, kSize8, kSigned);
    struct Row {
        const char* what;
        Expression* value;
        bool clean;
    };
    const Row rows[] = {
        {"a register copied", ebx, true},
        {"a sum", sum, false},
        {"a zero-extended byte load", byte, true},
        {"a sign-extended byte load", signedByte, false},
        {"an unsigned shift right", b.makeShiftRightImmediate(kUnsigned, sum, 3), true},
        {"a signed shift right", b.makeShiftRightImmediate(kSigned, sum, 3), false},
        {"a shift left", b.makeShiftLeftImmediate(kPlainBits, sum, 3), true},
        {"an and with one clean operand", b.makeAnd(2, sum, ebx), true},
        {"an and of two sums", b.makeAnd(2, sum, other), false},
        {"an and with a mask below bit 31", b.makeAndImmediate(2, sum, 0xff), true},
        {"an and with a mask reaching bit 31", b.makeAndImmediate(2, sum, 0xfffffff0u), false},
        {"an or of clean values", b.makeOr(2, ebx, byte), true},
        {"an or with a sum", b.makeOr(2, ebx, sum), false},
        {"an or of masked sums (it may become an insert)",
         b.makeOr(2, b.makeAndImmediate(2, sum, 0xff), b.makeAndImmediate(2, other, 0xffffff00u)),
         false},
        {"an xor of clean values", b.makeXor(2, ecx, byte), true},
        {"an xor-immediate of a sum", b.makeXorImmediate(2, sum, 0x55), false},
    };
    for (const Row& row : rows) {
        Expression* result = b.makeCroppedAddress(row.value, 0);
        if (row.clean)
            EXPECT_EQ(result, row.value) << row.what;
        else
            EXPECT_EQ(result->expressionType, E::CroppedAddress) << row.what;
    }
    // Register values are clean only while every definition of them is cropped.
    OPTIMISE_ADDRESS_CROPPING = false;
    Expression* copy = b.makeCroppedAddress(ebx, 0);
    OPTIMISE_ADDRESS_CROPPING = true;
    EXPECT_EQ(copy->expressionType, E::CroppedAddress);
}

// An address of two clean terms, one of them below a page, is left uncropped: past 4 GB it
// lands in the page beyond the window. Any other sum is cropped.
TEST_F(RegisterBuilderTest, BoundedIndexTermsRelyOnThePageBeyondTheWindow)
{
    Expression* base = reg(5);
    Expression* byteIndex = b.makeShiftLeftImmediate(kPlainBits, b.makeAndImmediate(2, reg(0), 0xff), 2);
    Expression* bounded = b.makeAdd(2, base, byteIndex);
    EXPECT_EQ(b.makeCroppedAddress(bounded, 1), bounded);
    // Only where the offsets of a split address may be relied on.
    EXPECT_EQ(b.makeCroppedAddress(bounded, 0)->expressionType, E::CroppedAddress);
    Expression* wideIndex = b.makeShiftLeftImmediate(kPlainBits, b.makeAndImmediate(2, reg(0), 0xffff), 2);
    EXPECT_EQ(b.makeCroppedAddress(b.makeAdd(2, base, wideIndex), 1)->expressionType, E::CroppedAddress);
    EXPECT_EQ(b.makeCroppedAddress(b.makeAdd(2, base, reg(1)), 1)->expressionType, E::CroppedAddress);
    Expression* dirtyBase = b.makeAdd(2, reg(1), reg(2));
    EXPECT_EQ(b.makeCroppedAddress(b.makeAdd(2, dirtyBase, byteIndex), 1)->expressionType,
              E::CroppedAddress);
}

// With the wrap guard in force a plain access leaves a sum of two clean terms uncropped, and
// one with a displacement below a page after it: the 64-bit sum stays within the guard. Anything
// that may reach further, and every sum without the guard, is cropped.
TEST_F(RegisterBuilderTest, PlainAccessesLeaveSumsOfCleanTermsToTheWrapGuard)
{
    const int32_t page = int32_t(getpagesize());
    Expression* base = reg(6);
    Expression* scaled = b.makeShiftLeftImmediate(kPlainBits, reg(1), 2);
    Expression* sum = b.makeAdd(2, base, scaled);
    Expression* twoRegisters = b.makeAdd(2, reg(3), reg(1));
    Expression* table = b.makeAdd(2, c(0x8049000), scaled);
    struct Row {
        const char* what;
        Expression* address;
        bool uncropped;
    };
    const Row rows[] = {
        {"base + index * 4", sum, true},
        {"base + index", twoRegisters, true},
        {"table + index * 4", table, true},
        {"base + index * 4 - 4", b.makeAddImmediate(2, sum, uint32_t(-4)), true},
        {"base + index * 4 + page - 1", b.makeAddImmediate(2, sum, uint32_t(page - 1)), true},
        {"base + index * 4 - page", b.makeAddImmediate(2, sum, uint32_t(-page)), false},
        {"table + index * 4 + base", b.makeAdd(2, table, base), false},
        {"a sum of a sum", b.makeAdd(2, twoRegisters, reg(2)), false},
        // -0x34fd4(%ebx): wraps for every base above 0x34fd4
        {"base - 0x34fd4", b.makeAdd(2, reg(3), c(0xfffcb02cu)), false},
    };
    WrapGuard::setReservedForTest(true);
    for (const Row& row : rows) {
        Expression* result = b.makeAccessAddress(row.address);
        if (row.uncropped)
            EXPECT_EQ(result, row.address) << row.what;
        else
            EXPECT_EQ(result->expressionType, E::CroppedAddress) << row.what;
    }
    // The loads and stores of the builder take that address.
    EXPECT_EQ(b.makeLoad(sum, kSize32, kUnsigned)->operands[0], sum);
    // Registers not kept clean, or no guard: cropped.
    OPTIMISE_ADDRESS_CROPPING = false;
    EXPECT_EQ(b.makeAccessAddress(twoRegisters)->expressionType, E::CroppedAddress);
    OPTIMISE_ADDRESS_CROPPING = true;
    WrapGuard::setReservedForTest(false);
    EXPECT_EQ(b.makeAccessAddress(sum)->expressionType, E::CroppedAddress);
    EXPECT_EQ(b.makeLoad(twoRegisters, kSize32, kUnsigned)->operands[0]->expressionType,
              E::CroppedAddress);
}

// A wrapping displacement less than 4 KiB from one that a load or store of the block has
// already cropped (PIC code's constants, -0x34fd4(%ebx), -0x34fd0(%ebx), ...) takes that
// address plus the difference: the sum stays in the guard or the host's top page where the
// x86 sum wraps. Another base, a further displacement or no guard keeps its own crop.
TEST_F(RegisterBuilderTest, ADisplacementBesideAnAccessedOneAddsToItsAddress)
{
    const uint32_t first = 0xfffcb02cu;
    WrapGuard::setReservedForTest(true);
    // No access yet: the sum is cropped.
    EXPECT_EQ(b.makeAccessAddress(b.makeAdd(2, reg(3), c(first + 4)))->expressionType,
              E::CroppedAddress);
    Expression* loaded = b.makeLoad(b.makeAdd(2, reg(3), c(first)), kSize32, kUnsigned);
    Expression* at = loaded->operands[0];
    ASSERT_EQ(at->expressionType, E::CroppedAddress);
    // That first sum is an immediate add (addi, addis), with no constant to build and add.
    ASSERT_EQ(at->operands[0]->expressionType, E::AddImm);
    EXPECT_EQ(at->operands[0]->operands[0], reg(3));
    EXPECT_EQ(at->operands[0]->immediates[0], first);
    struct Row {
        const char* what;
        Expression* base;
        uint32_t displacement;
        int32_t difference; // 1 for a crop of its own
    };
    const Row rows[] = {
        {"the same", reg(3), first, 0},
        {"4 above", reg(3), first + 4, 4},
        {"4 below", reg(3), first - 4, -4},
        {"4095 above", reg(3), first + 4095, 4095},
        {"4095 below", reg(3), first - 4095, -4095},
        {"4096 above", reg(3), first + 4096, 1},
        {"4096 below", reg(3), first - 4096, 1},
        {"another base", reg(5), first + 4, 1},
    };
    for (const Row& row : rows) {
        Expression* result = b.makeAccessAddress(b.makeAdd(2, row.base, c(row.displacement)));
        if (row.difference == 1) {
            EXPECT_EQ(result->expressionType, E::CroppedAddress) << row.what;
            EXPECT_NE(result, at) << row.what;
        } else if (row.difference == 0) {
            EXPECT_EQ(result, at) << row.what;
        } else {
            ASSERT_EQ(result->expressionType, E::AddImm) << row.what;
            EXPECT_EQ(result->operands[0], at) << row.what;
            EXPECT_EQ(int32_t(result->immediates[0]), row.difference) << row.what;
        }
    }
    // A store's address serves as well, and the later access is built on it.
    b.makeStore(b.makeAdd(2, reg(5), c(first)), reg(1), kSize32, kUnsigned);
    Expression* stored = b.makeLoad(b.makeAdd(2, reg(5), c(first + 8)), kSize32, kUnsigned);
    ASSERT_EQ(stored->operands[0]->expressionType, E::AddImm);
    EXPECT_EQ(stored->operands[0]->operands[0]->expressionType, E::CroppedAddress);
    // A displacement of 16 bits is an immediate add of the register, cropped by its own
    // rules whatever was accessed beside it: only sums with a wide constant are looked up.
    b.makeLoad(b.makeAdd(2, reg(6), c(0x8010)), kSize32, kUnsigned);
    Expression* immediate = b.makeAccessAddress(b.makeAdd(2, reg(6), c(0x7ff0)));
    EXPECT_EQ(immediate, b.makeCroppedAddress(b.makeAddImmediate(2, reg(6), 0x7ff0), 1));
    // Without the guard every sum keeps its crop.
    WrapGuard::setReservedForTest(false);
    EXPECT_EQ(b.makeAccessAddress(b.makeAdd(2, reg(3), c(first + 4)))->expressionType,
              E::CroppedAddress);
}

TEST_F(RegisterBuilderTest, AccessIdentifierStripsCroppingAndSmallOffsets)
{
    Expression* x = b.makeAdd(2, reg(1), reg(2));
    Expression* plain = b.makeAccessIdentifier(x, 1, 0);
    EXPECT_EQ(plain->expressionType, E::AccessIdentifier);
    EXPECT_EQ(plain->sizeType, uint32_t(kSize64));
    EXPECT_EQ(b.makeAccessIdentifier(b.makeAddImmediate(2, x, 1000), 1, 0), plain);
    EXPECT_NE(b.makeAccessIdentifier(b.makeAddImmediate(2, x, 1024), 1, 0), plain);
    EXPECT_NE(b.makeAccessIdentifier(b.makeAddImmediate(2, x, 8), 0, 0), plain);
    EXPECT_EQ(b.makeAccessIdentifier(plain, 1, 0), plain);
}

TEST_F(RegisterBuilderTest, AtomicOperationsAreMemoryOperationsNeverShared)
{
    Expression* address = b.makeAdd(2, reg(1), reg(2));
    Expression* first = b.makeAtomicAdd(2, address, reg(3), kSize32);
    Expression* second = b.makeAtomicAdd(2, address, reg(3), kSize32);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->expressionType, E::AtomicAdd);
    EXPECT_EQ(first->operands[0]->expressionType, E::CroppedAddress);
    EXPECT_TRUE(first->hasFlag(NodeFlag::OrderedMemory));
    EXPECT_EQ(first->useCount, 1);
    EXPECT_EQ(context->loadStores.count, 2u);
    Expression* negate = b.makeAtomicNegate(2, address, kSize8);
    EXPECT_EQ(negate->operands[0], address);
    Expression* exchange = b.makeAtomicCompareExchange(2, address, reg(3), reg(4), kSize32);
    EXPECT_EQ(exchange->operandCount, 3u);
}

TEST_F(RegisterBuilderTest, CompareAddressesOnTheExamplesOfItsRules)
{
    Expression* x = reg(0);
    auto plus = [&](uint32_t k) { return b.makeAddImmediate(2, x, k); };
    int32_t distance = 99;
    uint8_t contained = 9;
    EXPECT_EQ(b.compareAddresses(plus(8), kSize32, 0, -1, plus(12), kSize32, 0, -1, &distance, &contained), 2);
    EXPECT_EQ(b.compareAddresses(plus(8), kSize32, 0, -1, plus(11), kSize32, 0, -1, &distance, &contained), 1);
    EXPECT_EQ(b.compareAddresses(plus(4), kSize16, 0, -1, plus(2), kSize64, 0, -1, &distance, &contained), 0);
    EXPECT_EQ(distance, -2);
    EXPECT_EQ(contained, 1);
    EXPECT_EQ(b.compareAddresses(x, kSize32, 0, -1, plus(4), kSize32, 0, -1, &distance, &contained), 1);
    EXPECT_EQ(b.compareAddresses(x, kSize32, 0, -1, x, kSize32, 0, -1, &distance, &contained), 0);
    EXPECT_EQ(b.compareAddresses(x, kSize32, 0, -1, x, kSize8, 0, -1, &distance, &contained), 1);
    EXPECT_EQ(b.compareAddresses(x, kSize32, 0, 1, x, kSize32, 0, 2, &distance, &contained), 1);
    EXPECT_EQ(b.compareAddresses(c(0x100), kSize32, 0, -1, c(0x104), kSize32, 0, -1, &distance, &contained), 2);
}

// Offsets at both ends of the 32-bit space: 0x7ffffffe..0x80000001 and 0x80000000..3 overlap.
TEST_F(RegisterBuilderTest, CompareAddressesDoesNotWrapAtTheSignBoundary)
{
    int32_t distance = 0;
    uint8_t contained = 0;
    EXPECT_EQ(b.compareAddresses(c(0x7FFFFFFE), kSize32, 0, -1, c(0x80000000), kSize32, 0, -1,
                                 &distance, &contained), 1);
    EXPECT_EQ(contained, 0);
    EXPECT_EQ(b.compareAddresses(c(0xFFFFFFFC), kSize32, 0, -1, c(0), kSize32, 0, -1, &distance,
                                 &contained), 2);
}

} // namespace
