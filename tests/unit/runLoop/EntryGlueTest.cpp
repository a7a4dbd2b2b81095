// The big-endian glue, run for real: the dispatcher's entry, the block-entry glue and its stub.
#include "RunLoopTestSupport.h"

#include "runLoop/loop/GenController.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/MemoryConsistentRetranslation.h"
#include "runLoop/loop/TranslationControl.h"
#include "codeGenerator/Tppc/PpcInstructions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "targetInterpreter/SubjectMemoryFaultFilter.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TargetCodeProfile.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"
#include "translationDataManager/common/TargetMemoryLayout.h"
#include "translationDataManager/common/TranslationSettings.h"

extern "C" const uint32_t heliartTestBumpX86Registers[];

namespace {

// Translated code that goes on in heliartTestBumpX86Registers, which adds slot + 1 to each of
// EAX..EDI, wrecks the other preserved registers and returns the block.
std::vector<uint32_t> bumpingCode(BasicBlock*)
{
    using P = PpcInstructions;
    const uint64_t a = reinterpret_cast<uint64_t>(heliartTestBumpX86Registers);
    const Gpr r11(11);
    return {P::lis(r11, int32_t(a >> 48)),
            P::ori(r11, r11, uint32_t(a >> 32) & 0xffff),
            P::sldi(r11, r11, 32),
            P::oris(r11, r11, uint32_t(a >> 16) & 0xffff),
            P::ori(r11, r11, uint32_t(a) & 0xffff),
            P::mtctr(r11),
            P::bctr()};
}

class EntryGlueTest : public RunLoopTest {
protected:
    void fillX86Registers()
    {
        for (uint32_t slot = 0; slot < 8; ++slot)
            thread->registerBlock[slot] = 0x1000 * (slot + 1);
    }
    // What heliartTestReportContext saw in r4.
    uint64_t reportedContext() const
    {
        return (uint64_t(thread->registerBlock[3]) << 32) | thread->registerBlock[6];
    }
    void expectBumpedOnce()
    {
        for (uint32_t slot = 0; slot < 8; ++slot)
            EXPECT_EQ(0x1000 * (slot + 1) + slot + 1, thread->registerBlock[slot]) << slot;
    }
};

TEST_F(EntryGlueTest, GeneratedCodeSeesEaxToEdiInR24ToR31AndTheirNewValuesAreStored)
{
    BasicBlock* block = blockAt(0x08070000);
    block->setTargetCodePtr(reinterpret_cast<uint64_t>(heliartTestBumpX86Registers));
    fillX86Registers();
    volatile double kept = 2.5;  // lives across the call in a preserved register or the stack
    EXPECT_EQ(block, enterTargetCode(block, thread));
    expectBumpedOnce();
    EXPECT_EQ(2.5, kept);
    EXPECT_EQ(0x08070000u, uint32_t(block->subjectAddress));
}

TEST_F(EntryGlueTest, BlockEntryGlueReachesTheHandlerAndEntersTheBlockItReturns)
{
    BasicBlock* block = blockAt(0x08070100);
    ASSERT_EQ(currentOrderEntry(glue::blockEntry()), block->getTargetCodePtr());
    GenericSubjectInterpreter::forceTranslationNext(0x08070100);
    translation.body = bumpingCode;
    fillX86Registers();
    // The translated code returns to enterTargetCode: the glue kept the link register.
    EXPECT_EQ(block, enterTargetCode(block, thread));
    EXPECT_EQ(1u, translation.translations);
    EXPECT_EQ(0u, counting->runs);
    expectBumpedOnce();
}

TEST_F(EntryGlueTest, ColdBlockIsInterpretedThroughTheStubAndItsNextBlockEntered)
{
    BasicBlock* block = blockAt(0x08070200);
    BasicBlock* next = blockAt(0x08070200);
    ASSERT_EQ(block, next);
    // The counting interpreter hands the same block back; after the threshold it is translated
    // and the translated code returns.
    translation.body = bumpingCode;
    fillX86Registers();
    EXPECT_EQ(block, enterTargetCode(block, thread));
    EXPECT_EQ(10u, counting->runs);
    EXPECT_EQ(1u, translation.translations);
    expectBumpedOnce();
}

}  // namespace

#include "runLoop/loop/BlockEntryHandlers.h"
#include "runLoop/loop/EntryGlue.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

extern "C" const uint32_t heliartTestComputedExit[];
// A block whose access profile gained an entry is pointed at the retranslation stub; its next
// entry goes through the stub, which translates it again with the profile and hands it back
// with EAX..EDI kept; the entry after that runs the new code.
TEST_F(EntryGlueTest, AProfiledBlockIsTranslatedAgainThroughTheStubAndRunsItsNewCode)
{
    const uint32_t savedMode = memoryConsistencyMode;
    memoryConsistencyMode = 3;
    BasicBlock* block = blockAt(0x08070400);
    const uint64_t key = reinterpret_cast<uint64_t>(block);
    ASSERT_TRUE(TargetCodeProfileTable::findOrCreate(key)->merge(0x08070403, 1));
    retranslateOnNextEntry(block);
    const uint64_t stub = currentOrderEntry(glue::retranslateBlockStub());
    ASSERT_EQ(stub, block->getTargetCodePtr());
    uint64_t profileSeen = 0;
    uint8_t retranslationSeen = 0, consistentSeen = 0;
    translation.decode = [&](ThreadContext*, BasicBlock*) {
        profileSeen = genController.currentBlockProfile[0];
        retranslationSeen = translationSettings.retranslation;
        consistentSeen = translationSettings.memoryConsistent;
    };
    translation.body = bumpingCode;
    fillX86Registers();
    EXPECT_EQ(block, enterTargetCode(block, thread));
    EXPECT_EQ(1u, translation.translations);
    EXPECT_EQ(key, profileSeen) << "the translation reads the block's profile";
    EXPECT_EQ(1, retranslationSeen);
    EXPECT_EQ(1, consistentSeen);
    for (uint32_t slot = 0; slot < 8; ++slot)
        EXPECT_EQ(0x1000 * (slot + 1), thread->registerBlock[slot]) << "kept across the stub";
    EXPECT_NE(stub, block->getTargetCodePtr());
    EXPECT_EQ(block, enterTargetCode(block, thread));
    expectBumpedOnce();
    // A thread that reaches the stub after another translated the block translates nothing.
    EXPECT_EQ(block, retranslateBlockMC(block, thread));
    EXPECT_EQ(1u, translation.translations);
    memoryConsistencyMode = savedMode;
}

extern "C" const uint32_t heliartTestReportContext[];

namespace {

class SuccessorGlueTest : public EntryGlueTest {
protected:
    // Enters a block whose code exits to `address` through the successor glue with `cache`.
    BasicBlock* exitThroughTheGlue(uint32_t address, SuccessorCache* cache)
    {
        BasicBlock* from = blockAt(0x08071000);
        from->setTargetCodePtr(reinterpret_cast<uint64_t>(heliartTestComputedExit));
        uint64_t pointer = reinterpret_cast<uint64_t>(cache);
        thread->registerBlock[0] = address;
        thread->registerBlock[1] = uint32_t(pointer >> 32);
        thread->registerBlock[2] = uint32_t(pointer);
        thread->registerBlock[6] = 0x5151;
        thread->registerBlock[7] = 0x7777;
        return enterTargetCode(from, thread);
    }
    BasicBlock* reportingBlockAt(uint32_t address)
    {
        BasicBlock* block = blockAt(address);
        block->setTargetCodePtr(reinterpret_cast<uint64_t>(heliartTestReportContext));
        return block;
    }
};

// Each of the four ways of each of the four sets is found without leaving the glue.
TEST_F(SuccessorGlueTest, HitInAnyWayOfTheAddressesSetIsEnteredWithTheContext)
{
    alignas(8) static SuccessorCache cache;
    // Not the partition's block for the address: a look-up there would not find it.
    alignas(16) static BasicBlock cached;
    alignas(16) static BasicBlock decoy;
    for (uint32_t set = 0; set < SuccessorCache::kSets; ++set) {
        for (uint32_t way = 0; way < SuccessorCache::kWays; ++way) {
            SCOPED_TRACE(std::to_string(set) + "/" + std::to_string(way));
            cache.initialise();
            const uint32_t address = 0x08072000 + 0x40 * (4 * set + way) + 4 * set;
            reportingBlockAt(address);
            cached.initialiseBorder(address, 0);
            cached.setTargetCodePtr(reinterpret_cast<uint64_t>(heliartTestReportContext));
            BasicBlock* target = &cached;
            // The other ways of the set hold blocks of other addresses; the other sets hold a
            // block of the same address, which only a wrong set would reach.
            decoy.initialiseBorder(address, 0);
            decoy.setTargetCodePtr(reinterpret_cast<uint64_t>(heliartTestReportContext));
            for (uint32_t slot = 0; slot < SuccessorCache::kSetSlots; ++slot)
                cache.setSlots[slot] = &decoy;
            for (uint32_t w = 0; w < SuccessorCache::kWays; ++w)
                cache.setSlots[set * SuccessorCache::kWays + w] =
                    w == way ? target : blockAt(address + 0x1000 + 0x10 * w);
            EXPECT_EQ(target, exitThroughTheGlue(address, &cache));
            EXPECT_EQ(reinterpret_cast<uint64_t>(thread), reportedContext());
            EXPECT_EQ(0u, counting->runs);
        }
    }
}

TEST_F(SuccessorGlueTest, MissIsLookedUpInThePartitionAndKeepsTheX86Registers)
{
    alignas(8) static SuccessorCache cache;
    cache.initialise();
    BasicBlock* target = reportingBlockAt(0x08073008);
    EXPECT_EQ(target, exitThroughTheGlue(0x08073008, &cache));
    EXPECT_EQ(reinterpret_cast<uint64_t>(thread), reportedContext());
    EXPECT_EQ(0x7777u, thread->registerBlock[7]);
    // The look-up entered the block into the address's set.
    bool entered = false;
    for (uint32_t w = 0; w < SuccessorCache::kWays; ++w)
        entered = entered || cache.setSlot(SuccessorCache::setIndexOf(0x08073008) * 4 + w) == target;
    EXPECT_TRUE(entered);
}

class BorderTrampolineTest : public EntryGlueTest,
                             public ::testing::WithParamInterface<bool> {
protected:
    uint64_t trampoline() const
    {
        return currentOrderEntry(GetParam() ? glue::preciseBorderTrampoline()
                                            : glue::plainBorderTrampoline());
    }
};

TEST_P(BorderTrampolineTest, LinkedBorderMovesToTheGuardsPartitionAndEntersItsTarget)
{
    alignas(16) static BasicBlock border;
    const uint32_t address = GetParam() ? 0x08074100 : 0x08074000;
    border.initialiseBorder(address, 0);
    GenericSubjectInterpreter::forceTranslationNext(address);
    thread->cachedPartition = nullptr;
    BasicBlock* target = handleBlockMiss(&border, thread);
    EntryBorderGuardBlock* guard = border.entryBorderGuard;
    ASSERT_NE(nullptr, guard);
    target->setTargetCodePtr(reinterpret_cast<uint64_t>(heliartTestReportContext));
    border.setTargetCodePtr(trampoline());
    thread->cachedPartition = nullptr;
    EXPECT_EQ(target, enterTargetCode(&border, thread));
    EXPECT_EQ(guard->ownerPartition, thread->cachedPartition);
    EXPECT_EQ(reinterpret_cast<uint64_t>(thread), reportedContext());
}

TEST_P(BorderTrampolineTest, BorderWithoutAGuardGoesToTheBlockMissStub)
{
    alignas(16) static BasicBlock border;
    const uint32_t address = GetParam() ? 0x08074300 : 0x08074200;
    border.initialiseBorder(address, 0);
    border.setTargetCodePtr(trampoline());
    ASSERT_EQ(nullptr, border.entryBorderGuard.get());
    // A cold border block is interpreted; the interpreter's next block comes back to the loop.
    BasicBlock* next = enterTargetCode(&border, thread);
    EXPECT_EQ(1u, counting->runs);
    EXPECT_EQ(address, counting->lastAddress);
    EXPECT_EQ(address, uint32_t(next->subjectAddress));
}

INSTANTIATE_TEST_SUITE_P(PlainAndPrecise, BorderTrampolineTest, ::testing::Bool());

}  // namespace
