// The subject-code self-check of a volatile partition as the run loop sees it: a translated
// block keeps the bytes it was made from; the entry check of its code finds them rewritten, the
// block goes back to its entry glue, is translated again from the new bytes, and the new code
// runs. The double's code loads the block's first subject byte into EAX, so which translation
// ran shows in the register block.
#include "RunLoopTestSupport.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/CodeCheckServices.h"
#include "codeGenerator/Tppc/PpcInstructions.h"
#include "irConstructor/Sx86/X86CodeRecorder.h"
#include "runLoop/loop/ControlledTranslationServices.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/SubjectCodeBackup.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <sys/mman.h>

namespace {

constexpr uint32_t kCodePage = 0x31010000;
constexpr uint32_t kBlock = kCodePage + 0x40;

uint8_t* subject(uint32_t address)
{
    return reinterpret_cast<uint8_t*>(uintptr_t(address));
}

bool compareWithBackup(BasicBlock* block, CodeCheckRecord* record)
{
    return verifySubjectCodeBackup(block, reinterpret_cast<SubjectCodeBackup*>(record));
}

// The front end of a volatile partition hands over the bytes it decoded.
void keepDecodedBytes(ThreadContext*, BasicBlock* block)
{
    if (!controlledTranslationServices.wantsSubjectCodeCopy())
        return;
    const uint32_t address = block->subjectAddress;
    X86CodeRecorder recorder;
    recorder.append(address, subject(address), 5);
    controlledTranslationServices.storeSubjectCode(block, recorder);
}

std::vector<uint32_t> loadFirstByteIntoEax(BasicBlock* block)
{
    return {PpcInstructions::li(Gpr(24), *subject(block->subjectAddress)),
            PpcInstructions::blr()};
}

class SelfCheckTest : public RunLoopTest {
protected:
    void SetUp() override
    {
        RunLoopTest::SetUp();
        static bool mapped = false;
        if (!mapped) {
            void* want = subject(kCodePage);
            ASSERT_EQ(want, mmap(want, 4096, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
            // Writable code, as a program's own mapping of it (execute permitted).
            MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(
                nullptr, kCodePage, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, 0);
            mapped = true;
        }
        directSubjectAccess = 1;
        memoryConsistencyActive = 0;
        savedVolatile_ = FORCE_PARTITIONS_ALWAYS_VOLATILE_SW;
        FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = true;
        savedCheck_ = codeCheckServices.verifySubjectCode;
        codeCheckServices.verifySubjectCode = compareWithBackup;
        controlledTranslationServices.setThread(thread);
        translation.decode = keepDecodedBytes;
        translation.body = loadFirstByteIntoEax;
    }
    void TearDown() override
    {
        FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = savedVolatile_;
        codeCheckServices.verifySubjectCode = savedCheck_;
        translationSettings.volatilePartition = 0;
        RunLoopTest::TearDown();
    }
    // What the entry check of the block's code does on entry: null to run the code.
    BasicBlock* entryCheck(BasicBlock* block)
    {
        return BackEnd::revalidateBlockEntry(
            thread, block, reinterpret_cast<CodeCheckRecord*>(block->subjectCodeBackup));
    }

private:
    bool savedVolatile_ = false;
    bool (*savedCheck_)(BasicBlock*, CodeCheckRecord*) = nullptr;
};

TEST_F(SelfCheckTest, RewrittenBlockIsFoundChangedAtEntryTranslatedAgainAndItsNewCodeRuns)
{
    subject(kBlock)[0] = 0x11;
    BasicBlock* block = blockAt(kBlock);
    GenericSubjectInterpreter::forceTranslationNext(kBlock);
    EXPECT_EQ(block, enterTargetCode(block, thread));
    ASSERT_EQ(1u, translation.translations);
    EXPECT_EQ(0x11u, thread->registerBlock[0]);
    ASSERT_NE(nullptr, block->subjectCodeBackup) << "a volatile partition keeps the bytes";
    const uint64_t firstCode = block->getTargetCodePtr();
    EXPECT_EQ(nullptr, entryCheck(block)) << "unchanged: the code runs";
    EXPECT_EQ(firstCode, block->getTargetCodePtr());

    subject(kBlock + 4)[0] ^= 0xff;  // any byte the block was made from
    subject(kBlock)[0] = 0x22;
    EXPECT_EQ(block, entryCheck(block)) << "changed: back to the dispatcher";
    EXPECT_EQ(currentOrderEntry(glue::blockEntry()), block->getTargetCodePtr());
    EXPECT_EQ(1u, translation.translations);

    EXPECT_EQ(block, enterTargetCode(block, thread));
    EXPECT_EQ(2u, translation.translations);
    EXPECT_EQ(0u, counting->runs) << "its runs still count: translated at once";
    EXPECT_EQ(0x22u, thread->registerBlock[0]) << "the new translation ran";
    EXPECT_EQ(nullptr, entryCheck(block)) << "the new bytes are the new backup";
}

TEST_F(SelfCheckTest, PartitionThatIsNotVolatileKeepsNoBytesAndHasNoEntryCheck)
{
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
    const bool savedNever = FORCE_PARTITIONS_NEVER_VOLATILE_SW;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = true;
    subject(kBlock + 0x100)[0] = 0x33;
    BasicBlock* block = blockAt(kBlock + 0x100);
    GenericSubjectInterpreter::forceTranslationNext(kBlock + 0x100);
    EXPECT_EQ(block, enterTargetCode(block, thread));
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = savedNever;
    EXPECT_EQ(0x33u, thread->registerBlock[0]);
    EXPECT_EQ(nullptr, block->subjectCodeBackup);
}

// The whole path of a code write in a volatile partition of the real code manager: the write
// is reported through noteCodeWrite (as the write fault would), which opens the partition for
// writing; the entry check finds the block's bytes changed, the dispatcher protects the range
// again and translates the block anew, and the new code runs.
TEST_F(SelfCheckTest, CodeWriteReportedToTheManagerIsFoundAtEntryAndTheNewCodeRuns)
{
    constexpr uint32_t kWritten = kCodePage + 0x200;
    // Written before the partition exists: a volatile partition write-protects its range.
    subject(kWritten)[0] = 0x44;
    SubjectCodeManager realManager;
    subjectCodeManager = &realManager;
    realManager.invalidateRange(kCodePage, kCodePage + 0xfff, true, true, nullptr, nullptr);
    Partition* partition = realManager.acquirePartition(kWritten);
    ASSERT_NE(nullptr, partition);
    ASSERT_TRUE(partition->isVolatile());
    thread->cachedPartition = partition;
    uint64_t word = 0;
    BasicBlock* block = partition->findOrCreateBlock(thread, kWritten, &word);

    GenericSubjectInterpreter::forceTranslationNext(kWritten);
    EXPECT_EQ(block, enterTargetCode(block, thread));
    ASSERT_EQ(1u, translation.translations);
    EXPECT_EQ(0x44u, thread->registerBlock[0]);
    EXPECT_EQ(nullptr, entryCheck(block)) << "unchanged: the code runs";

    // The subject's store into its own code: reported first, then it lands.
    SpinLock::lock(realManager.lockWord(), thread);
    EXPECT_TRUE(realManager.noteCodeWrite(thread, kWritten, nullptr, nullptr));
    SpinLock::unlock(realManager.lockWord(), thread);
    EXPECT_FALSE(partition->dirtyRangeEmpty());
    EXPECT_EQ(kWritten, partition->lastWrittenAddress);
    // The writer drops its partition; its run loop restarts and takes it up again.
    EXPECT_EQ(nullptr, thread->cachedPartition);
    EXPECT_EQ(1, thread->partitionRestart);
    thread->partitionRestart = 0;
    thread->cachedPartition = realManager.acquirePartition(kWritten);
    ASSERT_EQ(partition, thread->cachedPartition);
    subject(kWritten)[0] = 0x55;
    const uint32_t generation = partition->generation;

    EXPECT_EQ(block, entryCheck(block)) << "changed: back to the dispatcher";
    EXPECT_EQ(currentOrderEntry(glue::blockEntry()), block->getTargetCodePtr());
    EXPECT_EQ(block, enterTargetCode(block, thread));
    EXPECT_EQ(2u, translation.translations);
    EXPECT_EQ(0x55u, thread->registerBlock[0]) << "the new translation ran";
    EXPECT_TRUE(partition->dirtyRangeEmpty()) << "entering the written block protects it again";
    EXPECT_EQ(generation + 1, partition->generation);
    EXPECT_EQ(nullptr, entryCheck(block)) << "the new bytes are the new backup";

    thread->cachedPartition = nullptr;
    subjectCodeManager = manager;
    realManager.destroyAllPartitions();
    // The page is the other tests' as they found it: writable.
    MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(
        nullptr, kCodePage, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, 0);
    ASSERT_EQ(0, mprotect(subject(kCodePage), 4096, PROT_READ | PROT_WRITE));
}

}  // namespace
