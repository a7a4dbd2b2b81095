// The big-endian glue, run for real: the dispatcher's entry, the block-entry glue and its stub.
#include "RunLoopTestSupport.h"

#include "runLoop/loop/GlueEntryStandIns.h"
#include "runLoop/loop/TranslationControlStandIns.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"

extern "C" const uint32_t heliartTestBumpX86Registers[];

namespace {

class EntryGlueTest : public RunLoopTest {
protected:
    void fillX86Registers()
    {
        for (uint32_t slot = 0; slot < 8; ++slot)
            thread->registerBlock[slot] = 0x1000 * (slot + 1);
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
    standin::translatedCodePointer = reinterpret_cast<uint64_t>(heliartTestBumpX86Registers);
    fillX86Registers();
    // The translated code returns to enterTargetCode: the glue kept the link register.
    EXPECT_EQ(block, enterTargetCode(block, thread));
    EXPECT_EQ(1u, standin::basicBlockTranslations);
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
    standin::translatedCodePointer = reinterpret_cast<uint64_t>(heliartTestBumpX86Registers);
    fillX86Registers();
    EXPECT_EQ(block, enterTargetCode(block, thread));
    EXPECT_EQ(10u, counting->runs);
    EXPECT_EQ(1u, standin::basicBlockTranslations);
    expectBumpedOnce();
}

}  // namespace
