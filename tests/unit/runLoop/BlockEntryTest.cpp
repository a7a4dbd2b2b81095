// Blocks without code: interpretation until the count reaches the threshold, then one
// translation; border blocks whose partition cannot be had are interpreted.
#include "RunLoopTestSupport.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"

#include "codeGenerator/Tppc/PpcInstructions.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "runLoop/loop/BlockEntryHandlers.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationControl.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"

#include <thread>

namespace {

// Calls handleBlockEntry and handleBlockMiss by hand and tells interpretation from translation by
// two counters, counting->runs and translation.translations. Earlier runs are simulated through
// the trigger word, countOneRun or forceTranslationNext, so a test can place a block just below or
// at the threshold. The switches and flags the tests change are global, so each test puts them
// back itself before it ends.
class BlockEntryTest : public RunLoopTest {};

TEST_F(BlockEntryTest, TenInterpretationsThenTheEleventhEntryTranslates)
{
    BasicBlock* block = blockAt(0x08050000);
    // An untranslated block has the block entry stub as its target code.
    ASSERT_EQ(currentOrderEntry(glue::blockEntry()), block->getTargetCodePtr());
    // With the threshold at 10, entry 1 finds no runs and entry 10 finds nine, so these are
    // interpreted. The tenth run completes the count, and the entry after the loop translates
    // without a further run.
    for (uint32_t entry = 1; entry <= 10; ++entry) {
        EXPECT_EQ(block, handleBlockEntry(block, thread));
        EXPECT_EQ(entry, counting->runs);
        EXPECT_EQ(0u, translation.translations) << "entry " << entry;
    }
    EXPECT_EQ(block, handleBlockEntry(block, thread));
    EXPECT_EQ(10u, counting->runs);
    EXPECT_EQ(1u, translation.translations);
    EXPECT_EQ(0, block->secondFlags & BLOCK_INTERPRETABLE);
    // The committed code: the double's single return instruction.
    ASSERT_NE(currentOrderEntry(glue::blockEntry()), block->getTargetCodePtr());
    EXPECT_EQ(PpcInstructions::blr(),
              *reinterpret_cast<const uint32_t*>(block->getTargetCodePtr()));
    // The controller must not keep the partition of a translation that is over.
    EXPECT_EQ(nullptr, genController.currentPartition);
}

TEST_F(BlockEntryTest, RunsAsGeneratedCodeCountLikeInterpretations)
{
    BasicBlock* block = blockAt(0x08050100);
    block->setTriggerWord(uint32_t(TRIGGER_THRESHOLD - 9));  // nine runs already made
    // The tenth run: the nine in the trigger word and this one reach 10 together, so the entry
    // translates with no interpretation.
    countOneRun(0x08050100);
    handleBlockEntry(block, thread);
    EXPECT_EQ(0u, counting->runs);
    EXPECT_EQ(1u, translation.translations);
}

TEST_F(BlockEntryTest, TracingTranslatesFromTheLowerThreshold)
{
    BasicBlock* block = blockAt(0x08050200);
    countOneRun(0x08050200);
    countOneRun(0x08050200);
    // Two counted runs are well below the usual 10. With block tracing on, the lower threshold of
    // 2 decides, and it is just reached.
    TRACE_BLOCKS = true;
    LOWER_TRANSLATION_THRESHOLD = 2;
    handleBlockEntry(block, thread);
    TRACE_BLOCKS = false;
    LOWER_TRANSLATION_THRESHOLD = 0;
    EXPECT_EQ(0u, counting->runs);
    EXPECT_EQ(1u, translation.translations);
}

TEST_F(BlockEntryTest, WithoutAThresholdTheFirstEntryTranslates)
{
    BasicBlock* block = blockAt(0x08050300);
    TRANSLATION_THRESHOLD = 0;
    handleBlockEntry(block, thread);
    TRANSLATION_THRESHOLD = 10;
    EXPECT_EQ(0u, counting->runs);
    EXPECT_EQ(1u, translation.translations);
    // Not counted: the block keeps its interpretable flag.
    EXPECT_NE(0, block->secondFlags & BLOCK_INTERPRETABLE);
}

TEST_F(BlockEntryTest, ChangedCodeIsInterpretedWhateverTheCount)
{
    BasicBlock* block = blockAt(0x08050400);
    // Brings the count to the threshold, so that the changed-code flag is the one reason left to
    // interpret.
    GenericSubjectInterpreter::forceTranslationNext(0x08050400);
    codeChangedFlag = 1;
    handleBlockEntry(block, thread);
    codeChangedFlag = 0;
    EXPECT_EQ(1u, counting->runs);
    EXPECT_EQ(0u, translation.translations);
}

TEST_F(BlockEntryTest, TwoThreadsEnteringOneUntranslatedBlockTranslateItOnce)
{
    BasicBlock* block = blockAt(0x08050500);
    GenericSubjectInterpreter::forceTranslationNext(0x08050500);
    // Both threads get this partition, so they enter the block through the same one.
    Partition* partition = thread->cachedPartition;
    BasicBlock* results[2] = {};
    for (BasicBlock*& result : results) {
        std::thread other([&] {
            ThreadContext* t = preparedThread();
            t->cachedPartition = partition;
            result = handleBlockEntry(block, t);
        });
        // Joining inside the loop runs the threads one after the other: the second meets a block
        // that the first has already translated. It also keeps the references captured by the
        // lambda valid.
        other.join();
    }
    EXPECT_EQ(block, results[0]);
    EXPECT_EQ(block, results[1]);
    EXPECT_EQ(1u, translation.translations);
}

TEST_F(BlockEntryTest, BorderBlockWhosePartitionCannotBeAcquiredIsInterpreted)
{
    alignas(16) static BasicBlock border;
    border.initialiseBorder(0x08050600, 0);
    GenericSubjectInterpreter::forceTranslationNext(0x08050600);  // past the threshold
    // The count alone would have the block linked and translated, so the refused partition is what
    // sends it to the interpreter.
    manager->refuse = true;
    BasicBlock* next = handleBlockMiss(&border, thread);
    manager->refuse = false;
    EXPECT_EQ(1u, counting->runs);
    EXPECT_EQ(0x08050600u, counting->lastAddress);
    EXPECT_EQ(0x08050600u, uint32_t(next->subjectAddress));
    EXPECT_EQ(0u, translation.translations);
}

TEST_F(BlockEntryTest, ColdBorderBlockIsInterpretedWithoutTheLock)
{
    alignas(16) static BasicBlock border;
    // No runs are counted for this address, which leaves the block below the threshold.
    border.initialiseBorder(0x08050700, 0);
    handleBlockMiss(&border, thread);
    EXPECT_EQ(1u, counting->runs);
    // A guard that is still null shows that the miss went to the interpreter without taking the
    // lock.
    EXPECT_EQ(nullptr, border.entryBorderGuard.get());
}

TEST_F(BlockEntryTest, HotBorderBlockIsLinkedAndContinuesInTheTargetBlock)
{
    alignas(16) static BasicBlock border;
    border.initialiseBorder(0x08050800, 0);
    GenericSubjectInterpreter::forceTranslationNext(0x08050800);
    // With no cached partition the handler has to acquire one itself, and the last check expects
    // to find it cached in the thread.
    thread->cachedPartition = nullptr;
    BasicBlock* next = handleBlockMiss(&border, thread);
    EXPECT_EQ(0u, counting->runs);
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(0x08050800u, uint32_t(next->subjectAddress));
    EXPECT_NE(nullptr, thread->cachedPartition);
}

}  // namespace
