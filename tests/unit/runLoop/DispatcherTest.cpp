// The dispatcher's treatment of returned blocks, and the run loop's jumps.
#include "RunLoopTestSupport.h"

#include "irConstructor/common/IRTemporarySwitches.h"
#include "runLoop/loop/GlueEntryStandIns.h"
#include "runLoop/loop/RunLoop.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"

#include <signal.h>

namespace {

class DispatcherTest : public RunLoopTest {};

struct ReturnedBlockCase {
    const char* name;
    int32_t countdown;
    uint8_t flags;
    bool groupBlock;
    int32_t triggerPolicy;
    int32_t maxGroups;
    enum { UNCHANGED, REARMED, HOT_TRIGGER } outcome;
};

const ReturnedBlockCase kReturnedBlockCases[] = {
    {"positive countdown runs on", 1, BLOCK_GROUP_CANDIDATE, true, 2, -1, ReturnedBlockCase::UNCHANGED},
    {"zero countdown is run out", 0, BLOCK_GROUP_CANDIDATE, true, 2, -1, ReturnedBlockCase::HOT_TRIGGER},
    {"negative countdown is run out", -5, BLOCK_GROUP_CANDIDATE, true, 2, -1, ReturnedBlockCase::HOT_TRIGGER},
    {"group blocks off", 0, BLOCK_GROUP_CANDIDATE, false, 2, -1, ReturnedBlockCase::UNCHANGED},
    {"not a candidate", 0, 0, true, 2, -1, ReturnedBlockCase::UNCHANGED},
    {"member under policy 2", 0, BLOCK_GROUP_CANDIDATE | BLOCK_GB_MEMBER, true, 2, -1, ReturnedBlockCase::UNCHANGED},
    {"head under policy 2", 0, BLOCK_GROUP_CANDIDATE | BLOCK_GROUP_HEAD, true, 2, -1, ReturnedBlockCase::HOT_TRIGGER},
    {"head under policy 0", 0, BLOCK_GROUP_CANDIDATE | BLOCK_GROUP_HEAD, true, 0, -1, ReturnedBlockCase::UNCHANGED},
    {"member under policy 0", 0, BLOCK_GROUP_CANDIDATE | BLOCK_GB_MEMBER, true, 0, -1, ReturnedBlockCase::HOT_TRIGGER},
    {"no group budget re-arms", 0, BLOCK_GROUP_CANDIDATE, true, 2, 0, ReturnedBlockCase::REARMED},
    {"limited budget", -1, BLOCK_GROUP_CANDIDATE, true, 2, 3, ReturnedBlockCase::HOT_TRIGGER},
};

TEST_F(DispatcherTest, ReturnedBlocksByCountdownFlagsAndSwitches)
{
    uint32_t address = 0x08060000;
    for (const ReturnedBlockCase& c : kReturnedBlockCases) {
        SCOPED_TRACE(c.name);
        BasicBlock* block = blockAt(address += 0x10);
        block->setTriggerWord(uint32_t(c.countdown));
        block->flags = c.flags;
        GROUP_BLOCK = c.groupBlock;
        GROUP_BLOCK_TRIGGER_POLICY = c.triggerPolicy;
        irTemporarySwitches::GROUP_BLOCKS_MAX_NO = c.maxGroups;
        const uint64_t code = block->getTargetCodePtr();
        handleReturnedBlock(block);
        uint32_t expectedCountdown =
            c.outcome == ReturnedBlockCase::REARMED ? uint32_t(TRIGGER_THRESHOLD) : uint32_t(c.countdown);
        EXPECT_EQ(expectedCountdown, block->getTriggerWord());
        uint64_t expectedCode = c.outcome == ReturnedBlockCase::HOT_TRIGGER
                                    ? currentOrderEntry(glue::hotTriggerStub())
                                    : code;
        EXPECT_EQ(expectedCode, block->getTargetCodePtr());
    }
    GROUP_BLOCK = true;
    GROUP_BLOCK_TRIGGER_POLICY = 2;
    irTemporarySwitches::GROUP_BLOCKS_MAX_NO = -1;
}

TEST_F(DispatcherTest, HotBlockWithoutGroupBudgetStaysABasicBlock)
{
    BasicBlock* block = blockAt(0x08061000);
    const uint64_t code = block->getTargetCodePtr();
    irTemporarySwitches::GROUP_BLOCKS_MAX_NO = 0;
    for (int round = 0; round < 3; ++round) {
        block->setTriggerWord(0);
        handleReturnedBlock(block);
        EXPECT_EQ(uint32_t(TRIGGER_THRESHOLD), block->getTriggerWord());
    }
    irTemporarySwitches::GROUP_BLOCKS_MAX_NO = -1;
    EXPECT_EQ(code, block->getTargetCodePtr());
    EXPECT_NE(0, block->flags & BLOCK_GROUP_CANDIDATE);
}

TEST_F(DispatcherTest, ResumeRestartsAtTheStoredStateAndLeaveReturns)
{
    sigset_t saved;
    sigprocmask(SIG_SETMASK, nullptr, &saved);
    // The block the thread restarts at leaves the loop as soon as it is entered.
    blockAt(0x08062200)->setTargetCodePtr(currentOrderEntry(glue::leaveStub()));
    counting->resumeTo = 0x08062200;
    thread->resumePoint.subjectAddress = 0x08062100;
    thread->resumePoint.stateWord = 0;
    runLoop(&thread->resumePoint, thread);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(2u, counting->runs);
    EXPECT_EQ(0x08062200u, counting->lastAddress);
    EXPECT_EQ(0x08062200u, thread->resumePoint.subjectAddress);
}

TEST_F(DispatcherTest, RefusedInterpretationGoesStraightToThePartitionsBlock)
{
    sigset_t saved;
    sigprocmask(SIG_SETMASK, nullptr, &saved);
    blockAt(0x08062300)->setTargetCodePtr(currentOrderEntry(glue::leaveStub()));
    counting->interpretFirst = false;
    thread->resumePoint.subjectAddress = 0x08062300;
    thread->resumePoint.stateWord = 0;
    runLoop(&thread->resumePoint, thread);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(0u, counting->runs);
}

}  // namespace
