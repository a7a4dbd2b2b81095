// Loads and stores: forwarding, dead stores, barriers and the byte-swapped float companion.
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "IRTestSupport.h"

namespace {

using E = ExpressionType;

// Drives the builder through short sequences of loads and stores and checks what is left in the
// context's loadStores list and memoryOperations. Addresses made by the at helper share register
// 0, so the distance between two of them is known; an address from another register has no known
// distance and counts as a possible overlap. Results are compared by node identity, list position
// and use count, so a change in how nodes are listed or shared shows up here even if the computed
// values stay right.
class MemoryBuilderTest : public IRTest {
protected:
    GenericExpressionInterfaceIRMkI& b = builder();
    Expression* at(uint32_t offset) { return b.makeAddImmediate(2, reg(0), offset); }
};

TEST_F(MemoryBuilderTest, ALoadOfAJustStoredLocationIsTheStoredValue)
{
    Expression* value = b.makeAdd(2, reg(1), reg(2));
    b.makeStore(at(8), value, kSize32, kUnsigned);
    uint32_t loadsBefore = context->loadStores.count;
    EXPECT_EQ(b.makeLoad(at(8), kSize32, kUnsigned), value);
    // Forwarding hands back the stored node itself, so nothing is appended to the list.
    EXPECT_EQ(context->loadStores.count, loadsBefore);
    // The same load after the same store now gives a real load node, which shows that this setting
    // controls the forwarding.
    context->settings.loadStoreAliasingLAS = false;
    Expression* loaded = b.makeLoad(at(8), kSize32, kUnsigned);
    EXPECT_EQ(loaded->expressionType, E::Load);
}

TEST_F(MemoryBuilderTest, ALoadInsideAStoredDwordIsExtractedFromTheValue)
{
    Expression* value = reg(1);
    b.makeStore(at(8), value, kSize32, kUnsigned);
    // Address 9 is one byte into the dword at 8. Memory is little-endian, so the load must yield
    // bits 8 to 15 of the value: 0x33 out of 0x11223344. The result is evaluated rather than
    // matched by shape, which leaves the builder free to choose the extraction nodes.
    Expression* byte1 = b.makeLoad(at(9), kSize8, kUnsigned);
    EXPECT_NE(byte1->expressionType, E::Load);
    ReferenceEvaluator evaluator;
    evaluator.registers[1] = 0x11223344;
    EXPECT_EQ(evaluator.evaluate(byte1) & 0xFFFFFFFF, 0x33u);
}

TEST_F(MemoryBuilderTest, ALoadIsReusedUntilAStoreMayOverlap)
{
    Expression* first = b.makeLoad(at(8), kSize32, kUnsigned);
    EXPECT_EQ(b.makeLoad(at(8), kSize32, kUnsigned), first);
    b.makeStore(at(12), reg(3), kSize32, kUnsigned); // disjoint: passed over
    EXPECT_EQ(b.makeLoad(at(8), kSize32, kUnsigned), first);
    b.makeStore(reg(5), reg(3), kSize32, kUnsigned); // unknown address: may overlap
    EXPECT_NE(b.makeLoad(at(8), kSize32, kUnsigned), first);
}

TEST_F(MemoryBuilderTest, TwoStoresToOneAddressLeaveOnlyTheSecond)
{
    AbstractOperation* first = b.makeStore(at(8), reg(1), kSize32, kUnsigned);
    AbstractOperation* second = b.makeStore(at(8), reg(2), kSize32, kUnsigned);
    // A deleted store leaves a null entry instead of closing the gap, so the second store stays at
    // index 1 and code walking the list has to skip nulls. memoryOperations does shrink, to the
    // one live store.
    EXPECT_EQ(context->loadStores.items[0], nullptr);
    EXPECT_EQ(context->loadStores.items[1], second);
    EXPECT_EQ(first->useCount, 0);
    EXPECT_EQ(context->memoryOperations.count(), 1u);
}

// mov dword [m], 0x11223344; mov byte [m], 0x55; mov eax, [m] must read 0x11223355: the byte
// store lies inside the dword store and must not delete it.
TEST_F(MemoryBuilderTest, AByteStoreDoesNotDeleteTheDwordStoreItOverwritesInPart)
{
    for (uint32_t offset : {0u, 8u}) { // the register itself, and the register plus 8
        // Each pass starts from an empty list, so indexes 0 and 1 below mean this pass's two
        // stores.
        context->resetForBlock();
        Expression* m = at(offset);
        AbstractOperation* dword = b.makeStore(m, c(0x11223344), kSize32, kUnsigned);
        AbstractOperation* byte = b.makeStore(m, c(0x55), kSize8, kUnsigned);
        EXPECT_EQ(context->loadStores.items[0], dword) << offset;
        EXPECT_EQ(dword->useCount, 1);
        EXPECT_EQ(context->memoryOperations.count(), 2u);
        Expression* eax = b.makeLoad(m, kSize32, kUnsigned);
        EXPECT_EQ(eax->expressionType, E::Load); // the byte store blocks forwarding of the dword
        EXPECT_EQ(context->loadStores.items[1], byte);
    }
}

TEST_F(MemoryBuilderTest, ADwordStoreDeletesAnEarlierByteStoreInsideIt)
{
    // Byte 5 lies inside the dword at 4 to 7, so the later store overwrites it completely and no
    // load in between could have seen it.
    AbstractOperation* byte = b.makeStore(at(5), c(0x55), kSize8, kUnsigned);
    b.makeStore(at(4), c(0x11223344), kSize32, kUnsigned);
    EXPECT_EQ(context->loadStores.items[0], nullptr);
    EXPECT_EQ(byte->useCount, 0);
}

TEST_F(MemoryBuilderTest, ALoadBetweenTwoStoresKeepsTheFirst)
{
    AbstractOperation* first = b.makeStore(at(0), reg(1), kSize32, kUnsigned);
    b.makeLoad(at(2), kSize16, kUnsigned); // forwarded from the store, not a load node
    // Register 7 has no known distance from register 0, so this load might read the first store's
    // bytes, and deleting that store could change what it sees.
    b.makeLoad(reg(7), kSize8, kUnsigned); // a load that may read the location
    b.makeStore(at(0), reg(2), kSize32, kUnsigned);
    EXPECT_EQ(context->loadStores.items[0], first);
    EXPECT_EQ(first->useCount, 1);
}

TEST_F(MemoryBuilderTest, AStoreOfAConstantToAConstantAddressHasNoImmediateForm)
{
    AbstractOperation* store = b.makeStore(c(0x1000), c(5), kSize32, kUnsigned);
    EXPECT_EQ(store->expressionType, E::Store);
    // The comparison by pointer works because asking for the same constant twice in one context
    // gives the same node.
    EXPECT_EQ(store->operands[0], c(0x1000));
    EXPECT_EQ(store->operands[1], c(5));
    EXPECT_EQ(store->immediateCount, 0u);
    EXPECT_TRUE(store->hasFlag(NodeFlag::Store));
}

TEST_F(MemoryBuilderTest, ModeFourPlantsBarriersExceptForStackAccessesWithoutTheSwitch)
{
    memoryConsistencyMode = 4;
    b.makeLoad(reg(1), kSize32, kUnsigned);
    b.makeStore(reg(2), reg(3), kSize32, kUnsigned);
    // The load contributes Isync then Load, the store Lwsync then Store: each barrier stands in
    // front of its access.
    ASSERT_EQ(context->loadStores.count, 4u);
    EXPECT_EQ(context->loadStores.items[0]->expressionType, E::Isync);
    EXPECT_EQ(context->loadStores.items[1]->expressionType, E::Load);
    EXPECT_EQ(context->loadStores.items[2]->expressionType, E::Lwsync);
    EXPECT_EQ(context->loadStores.items[3]->expressionType, E::Store);
    SYNC_ON_STACK_ACCESSES = false;
    Expression* esp = reg(4);
    // The flag is set on the register node before the address is built on it; that is enough for
    // the access at offset 8 to count as a stack access.
    esp->setFlag(NodeFlag::StackDerived);
    b.makeLoad(b.makeAddImmediate(2, esp, 8), kSize32, kUnsigned);
    // Only the load itself was added, 4 to 5. The next load is not on the stack and brings its
    // barrier along, 5 to 7.
    EXPECT_EQ(context->loadStores.count, 5u);
    b.makeLoad(reg(6), kSize32, kUnsigned);
    EXPECT_EQ(context->loadStores.count, 7u);
    // Both switches are globals that a fresh context does not reset, so they are put back for the
    // tests that follow.
    SYNC_ON_STACK_ACCESSES = true;
    memoryConsistencyMode = 0;
}

TEST_F(MemoryBuilderTest, ModeThreeWithAnInvalidFaultHistoryEndsTheProcess)
{
    memoryConsistencyMode = 3;
    context->settings.faultHistoryType = 5;
    // The load runs in a child process, which must exit with code 1 and print the message. The
    // parent carries on afterwards and still has to restore the mode it set.
    EXPECT_EXIT(b.makeLoad(reg(1), kSize32, kUnsigned), ::testing::ExitedWithCode(1),
                "Invalid fault history type: 5");
    memoryConsistencyMode = 0;
}

TEST_F(MemoryBuilderTest, ModeThreeAccessIdentifierForm)
{
    memoryConsistencyMode = 3;
    context->settings.faultHistoryType = 3;
    Expression* loaded = b.makeLoad(reg(1), kSize32, kUnsigned);
    // The mode matters only while the load is being built, so it is restored before the checks.
    memoryConsistencyMode = 0;
    EXPECT_EQ(loaded->expressionType, E::LoadAid);
    EXPECT_EQ(loaded->operands[1]->expressionType, E::AccessIdentifier);
    EXPECT_EQ(context->loadStores.items[0]->expressionType, E::Isync);
}

TEST_F(MemoryBuilderTest, AFloatLoadFromByteSwappedMemoryGetsItsCompanion)
{
    Expression* loaded = b.makeLoad(reg(1), kSize64, kDoubleFloat);
    EXPECT_EQ(loaded->expressionType, E::FloatLoad);
    EXPECT_EQ(loaded->sizeType, uint32_t(kSize64));
    ASSERT_EQ(context->loadStores.count, 2u);
    AbstractOperation* companion = context->loadStores.items[1];
    EXPECT_EQ(companion->expressionType, E::FloatLoadCompanion);
    // The companion is listed although nothing uses it, so a use count of 0 does not by itself
    // mean that an entry was deleted.
    EXPECT_EQ(companion->useCount, 0);
    EXPECT_EQ(companion->operands[0], loaded->operands[0]);
}

TEST_F(MemoryBuilderTest, FloatingMultiplyInExtendedPrecisionIsAnEightyBitNode)
{
    Expression* product = b.makeFloatMultiply(kExtendedFloat, reg(128, 5, kNotSized), reg(132, 5, kNotSized));
    // The precision is carried by the destination type alone; the size stays kNotSized and cannot
    // be used to tell the width.
    EXPECT_EQ(product->destinationType, uint32_t(kExtendedFloat));
    EXPECT_EQ(product->sizeType, uint32_t(kNotSized));
    EXPECT_EQ(product->registerClass(), 1u);
}

} // namespace
