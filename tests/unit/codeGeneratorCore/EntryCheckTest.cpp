// The self-checking block entry: planted by the block prologue, entered through bctrl as the
// run loop's glue enters blocks, with a stand-in comparison of the saved subject bytes and a
// code manager that counts the block checks it is asked for.
#include "CallHarness.h"

#include "codeGenerator/Tppc/CodeCheckServices.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <algorithm>

namespace {

// These words are searched for as one unbroken run, so another register choice or an instruction
// scheduled between the load and the compare fails the test even if the check still works.
ASSEMBLER_ORACLE(stampCompareWords, "lwz 7,4(5)\n cmpw 0,11,7\n");
// The revalidation answers null to enter or the block pointer to hand it back, hence a doubleword
// compare of r3 with zero.
ASSEMBLER_ORACLE(handBackWords, "cmpdi 0,3,0\n");

struct CheckLog {
    uint32_t comparisons = 0;
    bool codeUnchanged = true;
    uint32_t managerChecks = 0;
    uint32_t checkedLow = 0, checkedHigh = 0;
};

// A function static lets the captureless comparison hook and the code manager write to the same
// log; SetUp assigns a new CheckLog so that counts do not carry over between tests.
CheckLog& checkLog()
{
    static CheckLog log;
    return log;
}

// Answers every query plainly; only the block checks are recorded.
class CountingCodeManager : public SubjectCodeManagerBase {
public:
    void invalidateRange(uint32_t, uint32_t, bool, bool, const LibraryDescriptor*, TaggedMemoryPool*) override {}
    void describeRange(uint32_t, uint32_t) override {}
    void discardRange(uint32_t, uint32_t) override {}
    void destroyAllPartitions() override {}
    void requestFlush() override {}
    bool isFlushRequested() override { return false; }
    bool flushIfRequested(ThreadContext*) override { return false; }
    bool noteCodeWrite(ThreadContext*, uint32_t, uint32_t*, uint32_t*) override { return false; }
    void checkBlockBeforeEntry(ThreadContext*, BasicBlock*, uint32_t low, uint32_t high) override
    {
        ++checkLog().managerChecks;
        checkLog().checkedLow = low;
        checkLog().checkedHigh = high;
    }
    void preloadPartitions(ThreadContext*, uint32_t) override {}
    Partition* findActivePartition(uint32_t) override { return nullptr; }
    Partition* acquirePartition(uint32_t) override { return nullptr; }
    PartitionDescription* findPartitionDescription(uint32_t) override { return nullptr; }
    bool isRangeInOneActivePartition(uint32_t, uint32_t) override { return true; }
    void saveAllPartitions() override {}
    void forEachActivePartition(PartitionFunctor&) override {}
    void forEachPartitionDescription(DescriptionFunctor&) override {}
    void refreshPreciseCode() override {}
    void refreshMemoryConsistentCode() override {}
};

// Left in r3 by the block's body, this value tells an entered block from one handed back, where r3
// holds the block's address.
constexpr int32_t kEntered = 0x77;
constexpr uint32_t kFirst = 0x08048000, kLast = 0x08048010;

// Each test starts with a stamp equal to the partition's generation and an empty dirty range, then
// moves one of them, or the comparison's answer, to steer the check down another path.
class EntryCheckTest : public CallHarnessFixture {
protected:
    void SetUp() override
    {
        CallHarnessFixture::SetUp();
        // The partition is laid over zeroed 64-bit words instead of being constructed, so fields
        // not set below read as zero. The extra word covers a size that is not a multiple of
        // eight.
        partitionStorage_.assign(sizeof(Partition) / 8 + 1, 0);
        partition_ = reinterpret_cast<Partition*>(partitionStorage_.data());
        partition_->generation = 7;
        // With this pair no block overlaps the dirty range until overlapDirtyRange() sets real
        // bounds.
        partition_->dirtyLow = Partition::kEmptyDirtyLow;
        partition_->dirtyHigh = 0;
        genControllerRecord_.currentPartition = partition_;
        thread_.cachedPartition = partition_;
        blockStorage_.assign(sizeof(BasicBlock) / 8, 0);
        block_ = reinterpret_cast<BasicBlock*>(blockStorage_.data());
        block_->subjectAddress = kFirst;
        // This address and the successor cache below are markers, not to be followed: the tests
        // look at whether the check kept them or replaced them.
        block_->targetCodePtr = 0x1234;
        block_->successorCache = reinterpret_cast<SuccessorCache*>(0x5678);
        record_ = CodeCheckRecord{1, 7, kFirst, kLast};
        // The check accepts a record only if it is the one the block points to, so record_ has to
        // be attached here.
        block_->subjectCodeBackup = reinterpret_cast<SubjectCodeBackup*>(&record_);
        // The global would otherwise point at manager_ after the fixture is destroyed, so TearDown
        // puts the earlier manager back.
        savedManager_ = subjectCodeManager;
        subjectCodeManager = &manager_;
        codeCheckServices.verifySubjectCode = [](BasicBlock*, CodeCheckRecord*) {
            ++checkLog().comparisons;
            return checkLog().codeUnchanged;
        };
        checkLog() = CheckLog();
        ::translationSettings.volatilePartition = true;
    }
    void TearDown() override
    {
        ::translationSettings.volatilePartition = false;
        subjectCodeManager = savedManager_;
        CallHarnessFixture::TearDown();
    }

    // The block: its prologue with the check, then a body that returns kEntered. The caller
    // enters it with bctrl, as the glue does, so that the check's blr comes back to the caller.
    CallHarnessResult enterBlock()
    {
        const Gpr r3(3), r11(11);
        const TargetAddress code = backEnd_.getCurrentAddress();
        // The block is planted first and the calling sequence behind it in the same buffer. Its
        // start address is therefore taken before beginBlock and its words copied before
        // plantEntry, so blockWords_ holds the block alone. The caller passes the block in r3 and
        // its code address in r11 and the count register.
        backEnd_.beginBlock(block_, false);
        backEnd_.emit(P::li(r3, kEntered));
        backEnd_.emit(P::blr());
        backEnd_.endBlock();
        blockWords_ = emittedSince(code);
        plantEntry();
        backEnd_.plantLoadImmediate(3, reinterpret_cast<uint64_t>(block_));
        backEnd_.plantLoadImmediate(11, code);
        backEnd_.emit(P::mtctr(r11));
        backEnd_.emit(P::bctrl());
        plantExit();
        return run(&thread_);
    }
    void overlapDirtyRange()
    {
        // The range 0x08048004 to 0x08048008 lies inside the record's 0x08048000 to 0x08048010, so
        // the block overlaps it.
        partition_->dirtyLow = kFirst + 4;
        partition_->dirtyHigh = kFirst + 8;
    }
    bool blockWordsContain(const std::vector<uint32_t>& part) const
    {
        return std::search(blockWords_.begin(), blockWords_.end(), part.begin(), part.end()) != blockWords_.end();
    }
    // The check may call into C++ before the body runs, and the subject registers held in target
    // registers must come through that unchanged.
    void expectHomesKept(const CallHarnessResult& r)
    {
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(registerBlock_[i], uint32_t(r.homes[i])) << "home of register " << i;
    }

    ThreadContext thread_{false};
    std::vector<uint64_t> partitionStorage_, blockStorage_;
    Partition* partition_ = nullptr;
    BasicBlock* block_ = nullptr;
    CodeCheckRecord record_;
    CountingCodeManager manager_;
    SubjectCodeManagerBase* savedManager_ = nullptr;
    std::vector<uint32_t> blockWords_;
};

TEST_F(EntryCheckTest, NothingIsPlantedWhileTheCheckIsOff)
{
    ::translationSettings.volatilePartition = false;
    const TargetAddress from = backEnd_.getCurrentAddress();
    backEnd_.plantEntryCheck(block_, false, 0);
    EXPECT_EQ(from, backEnd_.getCurrentAddress());
}

TEST_F(EntryCheckTest, AnUnchangedStampEntersWithoutCallingTheTranslator)
{
    const CallHarnessResult r = enterBlock();
    // Both sequences are in the planted words whichever path runs; the zero comparison count below
    // is what shows that the matching stamp, 7 against generation 7, skipped the call.
    EXPECT_TRUE(blockWordsContain(ORACLE_WORDS(stampCompareWords)));
    EXPECT_TRUE(blockWordsContain(ORACLE_WORDS(handBackWords)));
    EXPECT_EQ(uint64_t(kEntered), r.r3);
    EXPECT_EQ(0u, checkLog().comparisons);
    expectHomesKept(r);
}

TEST_F(EntryCheckTest, AStaleStampOverUnchangedCodeEntersAndRefreshesTheStamp)
{
    // Stamp 5 against generation 7 forces the slow path. The comparison finds the bytes unchanged,
    // so the stamp moves up to 7 and a later entry can pass on the stamp alone.
    record_.stamp = 5;
    const CallHarnessResult r = enterBlock();
    EXPECT_EQ(uint64_t(kEntered), r.r3);
    EXPECT_EQ(1u, checkLog().comparisons);
    EXPECT_EQ(7u, record_.stamp);
    EXPECT_EQ(0x1234u, block_->targetCodePtr);
    // The thread must be marked as out of the translator again before the block's body runs on.
    EXPECT_EQ(0, thread_.inTranslator);
    expectHomesKept(r);
}

TEST_F(EntryCheckTest, RewrittenCodeResetsTheBlockAndHandsItBack)
{
    checkLog().codeUnchanged = false;
    // Generation 9 no longer matches stamp 7, so the comparison is reached and reports a change.
    // The block comes back in r3 with its entry glue, flags and trigger word reset and its
    // successor cache dropped.
    partition_->generation = 9; // the write moved the stamp
    const CallHarnessResult r = enterBlock();
    EXPECT_EQ(reinterpret_cast<uint64_t>(block_), r.r3);
    EXPECT_EQ(currentOrderEntry(glue::blockEntry()), block_->getTargetCodePtr());
    EXPECT_EQ(nullptr, block_->successorCache);
    EXPECT_EQ(uint8_t(BLOCK_TRACE | BLOCK_GROUP_CANDIDATE), block_->flags);
    EXPECT_EQ(uint32_t(TRIGGER_THRESHOLD), block_->getTriggerWord());
    EXPECT_EQ(7u, record_.stamp) << "the stamp is not refreshed for changed code";
}

TEST_F(EntryCheckTest, TheCodeManagerIsAskedOnlyAtThe501stOverlappingEntry)
{
    overlapDirtyRange();
    record_.stamp = 5;
    // Overlap keeps the stamp at 5, so no entry can take the short path and each one is counted.
    // The first 500 calls enter without asking the manager; the 501st asks it about the record's
    // whole range, and the call after that begins a new count.
    for (uint32_t entry = 1; entry <= 500; ++entry)
        ASSERT_EQ(nullptr, BackEnd::revalidateBlockEntry(&thread_, block_, &record_)) << entry;
    EXPECT_EQ(0u, checkLog().managerChecks);
    EXPECT_EQ(5u, record_.stamp) << "an overlapping block keeps its stale stamp";
    const CallHarnessResult r = enterBlock(); // the 501st, through generated code
    EXPECT_EQ(uint64_t(kEntered), r.r3);
    EXPECT_EQ(1u, checkLog().managerChecks);
    EXPECT_EQ(kFirst, checkLog().checkedLow);
    EXPECT_EQ(kLast, checkLog().checkedHigh);
    EXPECT_EQ(nullptr, BackEnd::revalidateBlockEntry(&thread_, block_, &record_));
    EXPECT_EQ(1u, checkLog().managerChecks) << "the count starts again";
}

TEST_F(EntryCheckTest, ARecordThatIsNotTheBlocksOwnHandsTheBlockBack)
{
    // The copy has the same contents but another address, so the refusal rests on identity, and it
    // comes before any byte comparison.
    CodeCheckRecord other = record_;
    EXPECT_EQ(block_, BackEnd::revalidateBlockEntry(&thread_, block_, &other));
    EXPECT_EQ(0u, checkLog().comparisons);
}

// The group-member form enters only when nothing could have changed.
TEST_F(EntryCheckTest, AGroupMemberEntersOnlyUnchangedUnoverlappedCode)
{
    // Unlike the ordinary entry, an overlap here asks the manager at once and hands the block back
    // even though the bytes are unchanged. The stamp is refreshed only in the case that enters.
    struct Case {
        bool unchanged, overlapping;
        bool enters;
        uint32_t managerChecks;
    } const cases[] = {
        {true, false, true, 0},
        {true, true, false, 1},
        {false, false, false, 0},
    };
    for (const Case& c : cases) {
        checkLog() = CheckLog();
        checkLog().codeUnchanged = c.unchanged;
        partition_->dirtyLow = Partition::kEmptyDirtyLow;
        partition_->dirtyHigh = 0;
        if (c.overlapping)
            overlapDirtyRange();
        // The first case moves the stamp to 7, so each pass has to make it stale again.
        record_.stamp = 5;
        BasicBlock* answer = BackEnd::revalidateGroupMemberEntry(&thread_, block_, &record_);
        EXPECT_EQ(c.enters ? nullptr : block_, answer) << c.unchanged << c.overlapping;
        EXPECT_EQ(c.managerChecks, checkLog().managerChecks) << c.unchanged << c.overlapping;
        EXPECT_EQ(c.enters ? 7u : 5u, record_.stamp) << c.unchanged << c.overlapping;
    }
}

TEST_F(EntryCheckTest, ResettingSubjectAddressZeroGivesTheLeaveStub)
{
    block_->subjectAddress = 0;
    // The flag is set beforehand so that the last expectation can see it being cleared.
    block_->secondFlags = BLOCK_INTERPRETABLE;
    BackEnd::setBlockEntryGlue(block_);
    EXPECT_EQ(currentOrderEntry(glue::leaveStub()), block_->getTargetCodePtr());
    // With subject address zero the block gets no BLOCK_GROUP_CANDIDATE, in contrast to the reset
    // of a block at a real address in the rewritten-code test.
    EXPECT_EQ(uint8_t(BLOCK_TRACE), block_->flags);
    EXPECT_EQ(0, block_->secondFlags & BLOCK_INTERPRETABLE);
}

} // namespace
