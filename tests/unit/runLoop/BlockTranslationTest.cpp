// The translation controller's attempts at one block, with a code store whose regions the test
// sizes and a code generation double that writes a fixed number of words per subject
// instruction: a fresh region before any halving, halving with the successor cache discarded,
// the end-of-code marker, and the two fatal fall-back ends.
#include "RunLoopTestSupport.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "irConstructor/common/IRBlockOptimiser.h"
#include "runLoop/loop/BlockTranslationSteps.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/AbstractTargetCodeStore.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <vector>

namespace {

constexpr uint32_t kFaultDataWord = 0x11111111;
constexpr uint32_t kCodeWord = 0x60000000;

// Equal regions laid end to end; `freshRegions` more may be opened after the first.
class SizedRegionStore : public AbstractTargetCodeStore {
public:
    SizedRegionStore(uint64_t regionBytes, uint32_t freshRegions)
        : regionBytes_(regionBytes), freshRegions_(freshRegions), memory_((regionBytes / 4) * 8)
    {
        buffer_ = &buffer;
    }
    uint64_t usedSpace() override { return used_; }
    bool checkSpace() override { return false; }
    bool containsTargetAddress(uint64_t) override { return false; }
    void releaseCodeAt(uint64_t) override {}
    void flush() override {}
    bool closeCurrentRegion() override
    {
        if (freshRegions_ == 0)
            return false;
        --freshRegions_;
        ++region;
        used_ = 0;
        return true;
    }
    void registerRegions() override {}
    uint64_t nextCodeAddress() override
    {
        return reinterpret_cast<uint64_t>(memory_.data()) + region * regionBytes_ + used_;
    }
    uint64_t remainingSpace() override { return regionBytes_ - used_; }
    uint64_t commitTargetCode(uint64_t size) override
    {
        uint64_t at = nextCodeAddress();
        used_ += size;
        return at;
    }
    TargetCodeBuffer* createTargetCodeBuffer() override { return nullptr; }

    TargetCodeBuffer buffer;
    uint32_t region = 0;

private:
    uint64_t regionBytes_;
    uint32_t freshRegions_;
    uint64_t used_ = 0;
    std::vector<uint32_t> memory_;
};

// Writes `wordsPerInstruction` words per subject instruction of the current limit and leaves the
// cursor two bytes past them, so that the marker has to align it.
class WordCountingSteps : public BlockTranslationSteps {
public:
    IRContext* irContext() override { return nullptr; }
    uint32_t instructionLimit() override { return limit; }
    void setInstructionLimit(uint32_t value) override { limit = value; }
    void buildIR(ThreadContext*, uint32_t, BasicBlock*, IRContext*, X86CodeRecorder*) override
    {
        limitsBuilt.push_back(limit);
    }
    IRBlockOptimiser* newOptimiser(IRContext* context) override
    {
        optimisers.push_back(new IRBlockOptimiser(context));
        return optimisers.back();
    }
    void releaseOptimisers() override
    {
        for (IRBlockOptimiser* o : optimisers)
            delete o;
        optimisers.clear();
    }
    void installCodeBuffer(TargetCodeBuffer* buffer) override { current = buffer; }
    void beginFaultRecords(TargetAddress, BasicBlock*) override {}
    void generateCode(BasicBlock*, IRBlockOptimiser*) override
    {
        for (uint32_t i = 0; i < limit * wordsPerInstruction; ++i)
            current->emit(kCodeWord);
        if (current->ok())
            current->restoreCursor(current->cursor() + 2);
        if (fallBackRequests > 0) {
            --fallBackRequests;
            codeGenFallBackRequest = 0x00020002;
        }
        GenControllerRecord* record = genControllerRecord;
        if (record == nullptr)
            return;
        partitionsSeen.push_back(record->currentPartition);
        if (backEndFailures > 0) {
            --backEndFailures;
            record->failureCode = backEndFailureCode;
        }
    }
    void writeFaultData(TargetCodeBuffer* buffer, BasicBlock*) override
    {
        buffer->emit(kFaultDataWord);
    }
    bool suitableForGroupBlocks(IRContext*) override { return true; }
    void cleanUpAttempt(IRContext*) override {}

    uint32_t limit = 200;
    uint32_t wordsPerInstruction = 4;
    uint32_t fallBackRequests = 0;
    // Failures the code generator records in its own record, as its register manager, its
    // traversal or its branch linker do.
    uint32_t backEndFailures = 0;
    uint32_t backEndFailureCode = 0;
    std::vector<Partition*> partitionsSeen;
    TargetCodeBuffer* current = nullptr;
    std::vector<uint32_t> limitsBuilt;
    std::vector<IRBlockOptimiser*> optimisers;
};

class BlockTranslationTest : public RunLoopTest {
protected:
    void SetUp() override
    {
        RunLoopTest::SetUp();
        codeGenFallBackRequest = 0;
        translationSettings.groupBlock = 1;
        blockTranslationSteps = &steps;
    }
    void TearDown() override
    {
        blockTranslationSteps = nullptr;
        if (pool)
            pool->basicBlockCodeStore = savedStore;
        RunLoopTest::TearDown();
    }
    // The block at the address, translated into `store`.
    BasicBlock* translate(uint32_t address, SizedRegionStore* store)
    {
        BasicBlock* block = blockAt(address);
        pool = thread->cachedPartition->pool;
        savedStore = pool->basicBlockCodeStore;
        pool->basicBlockCodeStore = store;
        genController.translateBasicBlock(thread, block);
        return block;
    }
    // Bytes the double writes for a limit: code, two stray bytes rounded up, marker, fault data.
    uint64_t codeBytes(uint32_t limit) const
    {
        return uint64_t(limit) * steps.wordsPerInstruction * 4 + 4 + 4 + 4;
    }

    WordCountingSteps steps;
    TaggedMemoryPool* pool = nullptr;
    AbstractTargetCodeStore* savedStore = nullptr;
};

TEST_F(BlockTranslationTest, CodeEndsWithTheAlignedMarkerBeforeItsFaultData)
{
    SizedRegionStore store(codeBytes(200) + 64, 0);
    BasicBlock* block = translate(0x08071000, &store);
    TargetAddress code = block->getTargetCodePtr();
    ASSERT_EQ(code, store.nextCodeAddress() - codeBytes(200));
    // 800 code words, two stray bytes rounded up to the next word, the marker, the fault data.
    EXPECT_EQ(loadBigEndianWord(code + 799 * 4), kCodeWord);
    EXPECT_EQ(loadBigEndianWord(code + 800 * 4 + 4), 0xfcfffffcu);
    EXPECT_EQ(loadBigEndianWord(code + 800 * 4 + 8), kFaultDataWord);
    EXPECT_EQ(steps.limitsBuilt, std::vector<uint32_t>({200}));
    EXPECT_TRUE(steps.optimisers.empty());
    EXPECT_EQ(genController.blockOptimiser, nullptr);
}

// Each case: the size of every region, the fresh regions the store can open, and the limits the
// front end is asked to build with, in order.
struct RetryCase {
    const char* name;
    uint32_t regionLimit; // the largest limit whose code fits a region
    uint32_t freshRegions;
    uint32_t codeUsedInFirstRegion; // limit of code already in the first region
    std::vector<uint32_t> limits;
    uint32_t finalRegion;
    bool discardFlag;
};

TEST_F(BlockTranslationTest, OverflowTriesAFreshRegionBeforeHalving)
{
    const RetryCase cases[] = {
        {"fits", 200, 0, 0, {200}, 0, false},
        {"fresh region", 200, 1, 150, {200, 200}, 1, false},
        {"halving 200 100 50", 60, 0, 0, {200, 100, 50}, 0, true},
        {"fresh region first, then halving", 120, 1, 100, {200, 200, 100}, 1, true},
    };
    uint32_t address = 0x08072000;
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        steps.limitsBuilt.clear();
        steps.limit = 200;
        SizedRegionStore store(codeBytes(c.regionLimit), c.freshRegions);
        if (c.codeUsedInFirstRegion)
            store.commitTargetCode(codeBytes(c.codeUsedInFirstRegion));
        BasicBlock* probe = blockAt(address);
        probe->successorCache = thread->cachedPartition->pool->allocateBlockLinkRecord(thread);
        BasicBlock* block = translate(address, &store);
        ASSERT_EQ(block, probe);
        EXPECT_EQ(steps.limitsBuilt, c.limits);
        EXPECT_EQ(store.region, c.finalRegion);
        EXPECT_EQ((block->secondFlags & BLOCK_DISCARD_SUCCESSOR_CACHE) != 0, c.discardFlag);
        // A halved attempt drops the cache filled for the longer block.
        EXPECT_EQ(block->successorCache == nullptr, c.discardFlag);
        EXPECT_EQ(steps.limit, 200u) << "the starting limit comes back after success";
        EXPECT_EQ(loadBigEndianWord(block->getTargetCodePtr() + c.limits.back() * 16 + 4),
                  0xfcfffffcu);
        pool->basicBlockCodeStore = savedStore;
        address += 0x100;
    }
}

TEST_F(BlockTranslationTest, RegisterManagerFallBackHalvesOnceOnAnOkBuffer)
{
    steps.fallBackRequests = 1;
    SizedRegionStore store(codeBytes(200), 0);
    BasicBlock* block = translate(0x08073000, &store);
    EXPECT_EQ(steps.limitsBuilt, std::vector<uint32_t>({200, 100}));
    EXPECT_EQ(codeGenFallBackRequest, 0u);
    EXPECT_NE(block->secondFlags & BLOCK_DISCARD_SUCCESSOR_CACHE, 0);
    EXPECT_EQ(steps.limit, 200u);
}

TEST_F(BlockTranslationTest, AFailureTheCodeGeneratorRecordsHalvesLikeAFallBackRequest)
{
    GenControllerRecord record;
    genControllerRecord = &record;
    // Register tables full, nodes that never became ready, a branch out of reach.
    const uint32_t codes[] = {makeFailureCode(2, 2),
                              makeFailureCode(2, 3),
                              makeFailureCode(132, 1)};
    uint32_t address = 0x08076000;
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        steps.limitsBuilt.clear();
        steps.partitionsSeen.clear();
        steps.backEndFailures = 1;
        steps.backEndFailureCode = code;
        SizedRegionStore store(codeBytes(200), 0);
        BasicBlock* block = translate(address, &store);
        EXPECT_EQ(steps.limitsBuilt, std::vector<uint32_t>({200, 100}));
        EXPECT_EQ(record.failureCode, 0u);
        EXPECT_EQ(codeGenFallBackRequest, 0u);
        EXPECT_NE(block->secondFlags & BLOCK_DISCARD_SUCCESSOR_CACHE, 0);
        // The code generator saw the block's partition in every attempt, and none afterwards.
        EXPECT_EQ(steps.partitionsSeen,
                  std::vector<Partition*>(2, thread->cachedPartition));
        EXPECT_EQ(record.currentPartition, nullptr);
        pool->basicBlockCodeStore = savedStore;
        address += 0x100;
    }
    genControllerRecord = nullptr;
}

TEST_F(BlockTranslationTest, GroupCandidateFollowsTheSettings)
{
    SizedRegionStore store(codeBytes(200) * 2, 0);
    struct Case {
        uint8_t groupBlock;
        bool candidate;
    };
    const Case cases[] = {{1, true}, {0, false}};
    uint32_t address = 0x08074000;
    for (const Case& c : cases) {
        translationSettings.groupBlock = c.groupBlock;
        BasicBlock* block = translate(address, &store);
        EXPECT_EQ((block->flags & BLOCK_GROUP_CANDIDATE) != 0, c.candidate);
        pool->basicBlockCodeStore = savedStore;
        address += 0x100;
    }
}

using BlockTranslationDeathTest = BlockTranslationTest;

TEST_F(BlockTranslationDeathTest, FallBackBelowOneIsFatal)
{
    struct Case {
        const char* name;
        uint32_t fallBackRequests;
        const char* message;
    };
    const Case cases[] = {
        {"overflow at 1", 0,
         "GenController::defGenBlock maxSubjectInstruction fall back failed \\(TCB O=true\\)"},
        {"register manager at 1", 1,
         "GenController::defGenBlock maxSubjectInstruction fall back failed \\(TCB O=false\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps.limit = 1;
        steps.fallBackRequests = c.fallBackRequests;
        // Room for one instruction only when the register manager is the one to fail.
        SizedRegionStore store(c.fallBackRequests ? codeBytes(1) : 8, 0);
        EXPECT_EXIT(translate(0x08075000, &store), ::testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
