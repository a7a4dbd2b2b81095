// The ready-list picker: issue groups of four, stalls, register pressure, spill slots and the
// load that must not follow a store to the same place in the other bank.
#include "CodeGenCoreTestSupport.h"

#include "codeGenerator/Tppc/RegisterPressureCounter.h"
#include "codeGenerator/common/NodeList.h"

namespace {

using E = ExpressionType;

class PickerTest : public IRGenerationFixture {
protected:
    AbstractOperation* node(ExpressionType type, uint16_t depth = 1, std::initializer_list<AbstractOperation*> operands = {})
    {
        AbstractOperation* n = context_->createNode(type);
        n->operandCount = 0;
        for (AbstractOperation* o : operands)
            n->operands[n->operandCount++] = static_cast<Expression*>(o);
        TraversalRecord* r = ordering_->allocateTraversalRecord();
        r->attach(depth);
        r->stall = 0;
        n->traversalRecord = r;
        return n;
    }
    void makeReady(AbstractOperation* n) { ready_.append(reinterpret_cast<uintptr_t>(n)); }
    RegisterPressureCounter& picker() { return *backEnd_.registerPressureCounter(); }

    NodeList ready_;
};

TEST_F(PickerTest, FourIssueInOneCycleAndTheFifthInTheNext)
{
    picker().reset();
    EXPECT_EQ(int(kIntegerScratchCount) - 2, picker().freeIntegerRegisters()) << "the scratch registers less two";
    EXPECT_EQ(31, picker().freeFloatingRegisters());
    for (int i = 0; i < 5; ++i)
        makeReady(node(E::Add));
    const uint16_t expectedCycleAfter[5] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(nullptr, picker().pick(&ready_));
        EXPECT_EQ(expectedCycleAfter[i], picker().cycle()) << "pick " << i;
    }
    EXPECT_TRUE(ready_.isEmpty());
}

TEST_F(PickerTest, ANodeReadyLaterStallsTheCycle)
{
    picker().reset();
    AbstractOperation* late = node(E::Add);
    recordOf(late)->earliestCycle = 7;
    for (int i = 0; i < 12; ++i) {
        makeReady(node(E::Add, 100));
        picker().pick(&ready_);
    }
    ASSERT_EQ(3u, picker().cycle());
    makeReady(late);
    EXPECT_EQ(late, picker().pick(&ready_));
    EXPECT_EQ(4u, recordOf(late)->stall);
    EXPECT_EQ(7u, picker().cycle());
}

// With no integer register left, taking a node that frees one beats a deeper node that needs one.
TEST_F(PickerTest, UnderPressureANodeThatFreesARegisterWins)
{
    picker().reset();
    AbstractOperation* a = node(E::Add);
    AbstractOperation* b = node(E::Add);
    recordOf(a)->unscheduledUsers = 1;
    recordOf(b)->unscheduledUsers = 1;
    AbstractOperation* freeing = node(E::Store, 1, {a, b}); // needs no register, frees two
    AbstractOperation* deep = node(E::Add, 50);
    picker().setFreeRegisters(0, 31);
    makeReady(deep);
    makeReady(freeing);
    EXPECT_EQ(freeing, picker().pick(&ready_));
    picker().setFreeRegisters(5, 31);
    makeReady(freeing);
    EXPECT_EQ(deep, picker().pick(&ready_)) << "with registers to spare the deeper node goes first";
}

TEST_F(PickerTest, TheThirtyThirdSpillSlotIsNone)
{
    picker().reset();
    for (uint32_t i = 0; i < 33; ++i) {
        AbstractOperation* n = node(E::LoadBits);
        makeReady(n);
        EXPECT_EQ(n, picker().pick(&ready_));
        EXPECT_EQ(i < 32 ? i : 32u, n->targetSelector) << i;
    }
}

TEST_F(PickerTest, AFloatingLoadFromAPlaceJustStoredAsIntegerWaits)
{
    picker().reset();
    AbstractOperation* address = node(E::Add);
    makeReady(address);
    picker().pick(&ready_);
    AbstractOperation* store = node(E::Store, 1, {address, address});
    store->setFlag(NodeFlag::Store);
    store->setRegisterClass(0);
    makeReady(store);
    ASSERT_EQ(store, picker().pick(&ready_));
    AbstractOperation* load = node(E::FloatLoad, 90, {address});
    load->setFlag(NodeFlag::Load);
    load->setRegisterClass(1);
    AbstractOperation* other = node(E::Add, 1, {address});
    makeReady(load);
    makeReady(other);
    EXPECT_EQ(other, picker().pick(&ready_)) << "the deeper load is passed over";
}

// Work that stages a value for a floating register (bits into a state slot, the address such a
// staging reads, an integer made floating) goes before deeper floating arithmetic: its words then
// stand before the run of operations rather than between them. An integer conversion takes a
// floating register, so it goes first only while a few are free; staged bits need a free slot.
TEST_F(PickerTest, StagingForFloatingRegistersGoesBeforeDeeperArithmetic)
{
    enum Candidate { kStagedBits, kStagedAddress, kConversion, kConversion64, kPlainAdd };
    struct Row {
        Candidate candidate;
        int16_t freeFloating;
        bool slotsFull;
        bool first;
    } const rows[] = {
        {kStagedBits, 31, false, true},     {kStagedAddress, 31, false, true},
        {kConversion, 31, false, true},     {kConversion64, 31, false, true},
        {kConversion, 5, false, true},      {kConversion, 4, false, false},
        {kStagedBits, 31, true, false},     {kStagedAddress, 31, true, false},
        {kPlainAdd, 31, false, false},
    };
    for (const Row& row : rows) {
        picker().reset();
        if (row.slotsFull)
            for (uint32_t i = 0; i < 32; ++i) {
                makeReady(node(E::LoadBits));
                picker().pick(&ready_);
            }
        NodeList parents;
        AbstractOperation* candidate = nullptr;
        switch (row.candidate) {
        case kStagedBits:
            candidate = node(E::LoadBits);
            break;
        case kStagedAddress: {
            candidate = node(E::AddImm);
            AbstractOperation* bits = node(E::LoadBits, 1, {candidate});
            parents.append(reinterpret_cast<uintptr_t>(bits));
            recordOf(candidate)->parents = &parents;
            break;
        }
        case kConversion:
        case kConversion64:
            candidate = node(row.candidate == kConversion ? E::FpLoadFormat261 : E::Int64ToFloat);
            candidate->setRegisterClass(1);
            break;
        case kPlainAdd:
            candidate = node(E::AddImm);
            break;
        }
        AbstractOperation* deep = node(E::FloatMultiply, 50);
        deep->setRegisterClass(1);
        picker().setFreeRegisters(12, row.freeFloating);
        makeReady(deep);
        makeReady(candidate);
        AbstractOperation* picked = picker().pick(&ready_);
        EXPECT_EQ(row.first ? candidate : deep, picked)
            << "candidate " << row.candidate << " free floating " << row.freeFloating << " slots full "
            << row.slotsFull;
        ready_.empty();
        recordOf(candidate)->parents = nullptr;
    }
}

} // namespace
