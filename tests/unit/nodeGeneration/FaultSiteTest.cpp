// Generated blocks with the precise fault mapper installed: every fault site lies on a load or
// store that the fault inspector can judge, and maps back to the x86 state that made it.
#include "subjectMachineStateManager/common/SwapMode.h"
#include "NodeRunSupport.h"

#include "subjectMachineStateManager/exceptions/common/FaultDataDecoding.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "targetInterpreter/FaultAnalysisHooks.h"
#include "targetInterpreter/FaultAccessDecoder.h"
#include "translationDataManager/common/BasicBlock.h"

#include <memory>

namespace {

using E = ExpressionType;

// Records decodeUnimplemented instead of ending the process.
class ProbeInspector : public FaultInspector {
public:
    explicit ProbeInspector(ExceptionState* context) : FaultInspector(context) {}
    // Nothing clears the flag again, so each word to be judged needs an inspector of its own.
    void decodeUnimplemented(PPCTargetInterpreterInstruction) override { unimplemented = true; }
    bool unimplemented = false;
};

// Puts its own mapper behind the global subjectRectificationTable while a test runs, so that the
// generator reports its loads and stores to it.
class FaultSiteTest : public NodeRunFixture {
protected:
    void SetUp() override
    {
        NodeRunFixture::SetUp();
        codeGenerationLittleEndian = 0;
        installFaultAnalysisHooks();
        setRectificationLevel(63);
        installed_ = subjectRectificationTable;
        subjectRectificationTable = &mapper_;
    }
    void TearDown() override
    {
        // The global has to let go of mapper_ before the fixture and the mapper in it are
        // destroyed, or it would be left pointing at a dead object.
        subjectRectificationTable = installed_;
        setRectificationLevel(0);
        NodeRunFixture::TearDown();
    }

    // Builds the address of a byte in image_, whose host address the test puts in kWide. Offset 0
    // gives the bare register, so an access without an addition below it is covered too.
    Expression* address(uint32_t offset)
    {
        Expression* base = wide(kWide);
        return offset ? node(E::AddImm, kSize32, kPlainBits, {base}, {offset}) : base;
    }

    TargetCodeFaultMapper mapper_;
    SubjectRectificationTable* installed_ = nullptr;
    alignas(8) uint8_t image_[64] = {};
};

// Plants a block of three loads and four stores, writes the fault data, decodes it again from the
// entry address and checks each record. The planted code is read back but not run.
TEST_F(FaultSiteTest, EverySiteIsAnAcceptedLoadOrStoreWithItsState)
{
    // The two states differ in both address and state word, so a record that carries the block's
    // state where the instruction's belongs is noticed.
    const SubjectExecutionState blockState(0x80, 0x8048000);
    const SubjectExecutionState instructionState(0x81, 0x8048004);
    // Nodes take the position current when they are built; the driver hands each one's
    // position to the mapper as it generates the node.
    mapper_.notePrecisePoint(instructionState);
    freshBlock();
    block_.setSlot64(kWide, reinterpret_cast<uint64_t>(image_));
    setDouble(kDouble, 2.5);
    expressionBuilder.setRegDef(64, node(E::Load, kSize32, kPlainBits, {address(0)}));
    expressionBuilder.setRegDef(65, node(E::Load, kSize16, kUnsigned, {address(4)}));
    expressionBuilder.setRegDef(96, node(E::Load, kSize64, kPlainBits, {address(8)}));
    statement(E::Store, kSize8, kPlainBits, {address(16), reg(0)});
    statement(E::Store, kSize32, kPlainBits, {address(20), reg(1)});
    statement(E::Store, kSize64, kPlainBits, {address(24), wide(kWide + 2)});
    statement(E::FloatStore, kSize64, kDoubleFloat, {address(32), real(kDouble)});

    const TargetAddress entry = plantPrologue();
    mapper_.beginTargetCode(entry, nullptr, 0);
    mapper_.noteBlockEntry(entry, blockState);
    mapper_.setRecordState(instructionState, nullptr);
    m().reset();
    m().bindSubjectHomes();
    generateThroughDriver(false);
    m().flushSubjectRegisters();
    plantEpilogue(false);
    backEnd_.emit(0xFCFFFFFC);
    // Seven accesses and the record of the block entry make at least eight.
    ASSERT_GT(mapper_.recordCount(), 7u) << "one site per load and store at least";

    // The block descriptor the data names gives the entry's state.
    alignas(8) BasicBlock descriptor;
    descriptor.initialise(blockState.subjectAddress(), blockState.stateWord);
    mapper_.beginTargetCode(entry, &descriptor, 0); // names the block only
    mapper_.writeFaultData(&buffer_);
    ASSERT_TRUE(buffer_.ok());

    std::unique_ptr<FaultMapCache> cache(new FaultMapCache());
    FaultDataDecoding::decodeBlock(entry, cache.get());
    ASSERT_GT(cache->count, 7u);
    ExceptionState context = {};
    // Entry 0 is the block entry, which is no memory access, so the sites start at 1; its address
    // is compared after the loop.
    for (unsigned k = 1; k < cache->count; ++k) {
        const uint64_t site = cache->entries[k].targetAddress;
        // The prologue comes first, so no load or store of the block can lie at the entry itself.
        ASSERT_GT(site, entry);
        ASSERT_LT(site, buffer_.cursor());
        ProbeInspector inspector(&context);
        // The context is all zeros, which is enough because only the inspector's acceptance of the
        // instruction word is checked, not the address it would work out.
        inspector.decodeAccess({loadBigEndianWord(site)});
        EXPECT_FALSE(inspector.unimplemented)
            << "site " << k << " word 0x" << std::hex << loadBigEndianWord(site);
        EXPECT_EQ(cache->entries[k].subjectAddress, instructionState.subjectAddress());
        EXPECT_EQ(cache->entries[k].stateWord, instructionState.stateWord);
    }
    EXPECT_EQ(cache->entries[0].subjectAddress, blockState.subjectAddress());
}

} // namespace
