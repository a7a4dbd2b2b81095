// The exit node of a basic block: a known successor plants the exit to it; a computed one
// plants the look-up exit or the helper call after the block's flags.
#include "CodeGenCoreTestSupport.h"

#include "codeGenerator/Tppc/ExitNodes.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/SuccessorCache.h"

namespace {

class ExitNodeTest : public IRGenerationFixture {
protected:
    void SetUp() override
    {
        IRGenerationFixture::SetUp();
        owner_ = reinterpret_cast<BasicBlock*>(ownerStorage_);
        successor_ = reinterpret_cast<BasicBlock*>(successorStorage_);
        owner_->successorCache = reinterpret_cast<SuccessorCache*>(0x5C5C00);
    }
    AbstractOperation* knownExit()
    {
        AbstractOperation* e = context_->createNode(ExpressionType::BlockExit);
        e->successorType = 1;
        e->successor = successor_;
        return e;
    }
    // A computed exit to EAX, whose value sits in r24.
    AbstractOperation* computedExit(uint8_t blockFlags)
    {
        owner_->flags = blockFlags;
        Expression* target = b().readRegister32(0, kPlainBits);
        TraversalRecord* r = ordering_->allocateTraversalRecord();
        r->attach(0);
        r->resultReg = 0;
        r->remainingUses = 1;
        target->traversalRecord = r;
        AbstractOperation* e = context_->createNode(ExpressionType::BlockExit);
        e->successorType = 0;
        e->operands[0] = target;
        e->operandCount = 1;
        e->blockLeft = owner_;
        return e;
    }
    // What the back end plants for `plant`, on the same buffer, rolled back afterwards.
    template <typename Plant>
    std::vector<uint32_t> reference(Plant plant)
    {
        const TargetAddress at = backEnd_.getCurrentAddress();
        plant(backEnd_);
        std::vector<uint32_t> w = emittedSince(at);
        backEnd_.setCurrentAddress(at);
        mark_ = at;
        return w;
    }
    uint64_t ownerStorage_[16] = {}, successorStorage_[16] = {};
    BasicBlock* owner_ = nullptr;
    BasicBlock* successor_ = nullptr;
};

TEST_F(ExitNodeTest, AKnownExitPlantsTheExitToItsSuccessor)
{
    const std::vector<uint32_t> expected = reference([this](BackEnd& be) { be.plantExitToBlock(successor_); });
    AbstractOperation* e = knownExit();
    EXPECT_EQ(kNoRegister, e->generateLite());
    EXPECT_EQ(expected, planted());
    EXPECT_TRUE(e->isBlockExit());
}

TEST_F(ExitNodeTest, AComputedExitFollowsTheBlockFlags)
{
    const uint64_t link = 0x5C5C00;
    struct Row {
        uint8_t flags;
        bool traceBlocks, helper, finalJump;
    } rows[] = {{0, false, false, true},
                {kBlockExitsThroughHelper | kBlockNoFinalJump, false, true, false},
                {kBlockExitsThroughHelper, false, true, true},
                {kBlockNoFinalJump, false, false, false},
                // With TRACE_BLOCKS on a translated block keeps its trace flag, the same bit:
                // the exit still jumps to the block found.
                {kBlockNoFinalJump, true, false, true},
                {kBlockExitsThroughHelper | kBlockNoFinalJump, true, true, true}};
    const bool savedTraceBlocks = TRACE_BLOCKS;
    for (const Row& row : rows) {
        TRACE_BLOCKS = row.traceBlocks;
        const std::vector<uint32_t> expected = reference([&](BackEnd& be) {
            if (row.helper)
                be.plantHelperCallWithRegister(reinterpret_cast<uint64_t>(&findSuccessorWithModeFromTargetCode), 24, link);
            else
                be.plantSuccessorLookupExit(24, link);
            if (row.finalJump)
                be.plantExitToBlock(nullptr);
        });
        AbstractOperation* e = computedExit(row.flags);
        EXPECT_EQ(kNoRegister, e->generateLite());
        EXPECT_EQ(expected, planted()) << int(row.flags);
        EXPECT_EQ(0u, recordOf(e->operands[0])->remainingUses) << "the target is consumed";
    }
    TRACE_BLOCKS = savedTraceBlocks;
}

TEST_F(ExitNodeTest, AQueuedCallIsPlantedBeforeTheExit)
{
    backEnd_.queueHelperCall(0x1234, 5);
    AbstractOperation* e = knownExit();
    e->generateLite();
    const std::vector<uint32_t> w = planted();
    const std::vector<uint32_t> exitOnly = reference([this](BackEnd& be) { be.plantExitToBlock(successor_); });
    ASSERT_GT(w.size(), exitOnly.size());
    EXPECT_EQ(exitOnly, std::vector<uint32_t>(w.end() - exitOnly.size(), w.end()));
    EXPECT_FALSE(backEnd_.helperCallPending());
}

TEST_F(ExitNodeTest, AnExitReachedByTheGroupBlockPathIsAnInvalidCodePath)
{
    AbstractOperation* e = knownExit();
    EXPECT_EXIT(e->generateHeavy(), ::testing::ExitedWithCode(1), "Reached an invalid code path.");
}

} // namespace
