// The dispatcher's treatment of returned blocks, and the run loop's jumps.
#include "RunLoopTestSupport.h"

#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/RunLoop.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "utility/SpinLock.h"

#include <signal.h>

namespace {

// Checks what becomes of a block whose countdown has run out, and how the run loop restarts and
// ends. handleReturnedBlock weighs countdown, flags and group switches, then leaves the block
// alone, re-arms it or points its code at the hot trigger stub; entering that stub through
// enterTargetCode makes the block start over. The run loop tests end because the block they arrive
// at has the leave stub as its code. The group switches are global, so tests that change them set
// them back.
class DispatcherTest : public RunLoopTest {};

struct ReturnedBlockCase {
    const char* name;
    int32_t countdown;
    uint8_t flags;
    bool groupBlock;
    int32_t triggerPolicy;
    int32_t maxGroups;
    // UNCHANGED keeps countdown and code. REARMED sets the countdown to TRIGGER_THRESHOLD and
    // keeps the code. HOT_TRIGGER keeps the countdown and replaces the code.
    enum { UNCHANGED, REARMED, HOT_TRIGGER } outcome;
};

// Policy 2 lets a group head trigger but not a member, and policy 0 the reverse. A budget of -1
// sets no limit, 0 allows no group and 3 still allows some.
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
        // A new block for each row, the first at 0x08060010, so that a stub installed by one row
        // cannot pass for the result of the next.
        BasicBlock* block = blockAt(address += 0x10);
        // The word is unsigned but counts as signed: -5 is stored as 0xfffffffb and must still be
        // taken as run out, not as a large positive count.
        block->setTriggerWord(uint32_t(c.countdown));
        block->flags = c.flags;
        GROUP_BLOCK = c.groupBlock;
        GROUP_BLOCK_TRIGGER_POLICY = c.triggerPolicy;
        GROUP_BLOCKS_MAX_NO = c.maxGroups;
        // Read before the call, because a hot trigger replaces it.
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
    GROUP_BLOCKS_MAX_NO = -1;
}

TEST_F(DispatcherTest, HotBlockWithoutGroupBudgetStaysABasicBlock)
{
    BasicBlock* block = blockAt(0x08061000);
    const uint64_t code = block->getTargetCodePtr();
    GROUP_BLOCKS_MAX_NO = 0;
    // Running out repeatedly must not wear the block down: each round only re-arms it, and
    // afterwards it still has its code and its candidate flag.
    for (int round = 0; round < 3; ++round) {
        block->setTriggerWord(0);
        handleReturnedBlock(block);
        EXPECT_EQ(uint32_t(TRIGGER_THRESHOLD), block->getTriggerWord());
    }
    GROUP_BLOCKS_MAX_NO = -1;
    EXPECT_EQ(code, block->getTargetCodePtr());
    EXPECT_NE(0, block->flags & BLOCK_GROUP_CANDIDATE);
}

TEST_F(DispatcherTest, ResumeRestartsAtTheStoredStateAndLeaveReturns)
{
    sigset_t saved;
    // With a null new set this only reads the mask. It is put back after the run loop, so that a
    // change made there cannot reach later tests.
    sigprocmask(SIG_SETMASK, nullptr, &saved);
    // The block the thread restarts at leaves the loop as soon as it is entered.
    blockAt(0x08062200)->setTargetCodePtr(currentOrderEntry(glue::leaveStub()));
    counting->resumeTo = 0x08062200;
    thread->resumePoint.subjectAddress = 0x08062100;
    thread->resumePoint.stateWord = 0;
    runLoop(&thread->resumePoint, thread);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    // One run at 0x08062100, which resumes at 0x08062200, and one at that address. Then the block
    // there is entered and its leave stub ends the loop.
    EXPECT_EQ(2u, counting->runs);
    EXPECT_EQ(0x08062200u, counting->lastAddress);
    EXPECT_EQ(0x08062200u, thread->resumePoint.subjectAddress);
}

TEST_F(DispatcherTest, ARestartLetsGoOfTheInterpreterLockItsThreadHeld)
{
    // A substitute holding the lock around its page-mapped accesses can be left at a precise
    // point by a prod or a fault: kept, the lock would stop the thread at its next such access.
    sigset_t saved;
    sigprocmask(SIG_SETMASK, nullptr, &saved);
    interpreterLock = 0;
    // The thread's count is compared with this value rather than with zero, so locks it held
    // earlier do not matter.
    const int32_t heldBefore = thread->heldLockCount;
    SpinLock::lock(&interpreterLock, thread);
    blockAt(0x08062400)->setTargetCodePtr(currentOrderEntry(glue::leaveStub()));
    // Causes the restart: the run that begins at 0x08062380 with the lock held is resumed at
    // 0x08062400.
    counting->resumeTo = 0x08062400;
    thread->resumePoint.subjectAddress = 0x08062380;
    thread->resumePoint.stateWord = 0;
    runLoop(&thread->resumePoint, thread);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    // The lock word and the thread's count have to go back together. With only the word cleared,
    // the thread would still be counted as a holder.
    EXPECT_EQ(0u, interpreterLock);
    EXPECT_EQ(heldBefore, thread->heldLockCount);
}

TEST_F(DispatcherTest, RefusedInterpretationGoesStraightToThePartitionsBlock)
{
    sigset_t saved;
    sigprocmask(SIG_SETMASK, nullptr, &saved);
    blockAt(0x08062300)->setTargetCodePtr(currentOrderEntry(glue::leaveStub()));
    // The interpreter declines the first run, so the loop must enter the block at the resume
    // address itself. Its leave stub then returns with no run counted.
    counting->interpretFirst = false;
    thread->resumePoint.subjectAddress = 0x08062300;
    thread->resumePoint.stateWord = 0;
    runLoop(&thread->resumePoint, thread);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(0u, counting->runs);
}

}  // namespace

#include "runLoop/loop/TranslationControl.h"

// Target code defined elsewhere under this plain C name; the tests use only its address.
extern "C" const uint32_t heliartTestBumpX86Registers[];

namespace {

struct HotTriggerCase {
    const char* name;
    uint32_t address;
    int32_t budget;
    uint8_t expectedFlags;
    bool interpretable;
    bool leaves;  // the block at address 0 leaves the loop instead of being translated
};

// The blocks start with BLOCK_GROUP_CANDIDATE as their only flag, so BLOCK_TRACE is added by the
// trigger in all three rows. The candidate flag survives only where the budget is spent.
const HotTriggerCase kHotTriggerCases[] = {
    // Until group blocks are translated the block starts over, no candidate meanwhile.
    {"group translation", 0x08062400, -1, BLOCK_TRACE, true, false},
    {"budget spent", 0x08062500, 0, BLOCK_TRACE | BLOCK_GROUP_CANDIDATE, true, false},
    {"address zero", 0, 0, BLOCK_TRACE, false, true},
};

TEST_F(DispatcherTest, RunOutBlockEntersTheHotTriggerAndStartsOverUntranslated)
{
    for (const HotTriggerCase& c : kHotTriggerCases) {
        SCOPED_TRACE(c.name);
        BasicBlock* block = blockAt(c.address);
        block->setTargetCodePtr(reinterpret_cast<uint64_t>(heliartTestBumpX86Registers));
        block->flags = BLOCK_GROUP_CANDIDATE;
        // Cleared so that an interpretable flag found at the end was set by the trigger.
        block->secondFlags = 0;
        block->setTriggerWord(0);
        // The budget must be open at this point: with 0 the returned block would be re-armed and
        // never get the stub. The row's own budget is set afterwards, for the trigger to find.
        GROUP_BLOCKS_MAX_NO = -1;
        handleReturnedBlock(block);
        ASSERT_EQ(currentOrderEntry(glue::hotTriggerStub()), block->getTargetCodePtr());
        GROUP_BLOCKS_MAX_NO = c.budget;
        // A different value in each slot, 0x100 to 0x107, so that a lost or swapped register shows
        // after the trip through the stub.
        for (uint32_t slot = 0; slot < 8; ++slot)
            thread->registerBlock[slot] = 0x100 + slot;
        EXPECT_EQ(block, enterTargetCode(block, thread));
        for (uint32_t slot = 0; slot < 8; ++slot)
            EXPECT_EQ(0x100 + slot, thread->registerBlock[slot]) << slot;
        EXPECT_EQ(uint32_t(TRIGGER_THRESHOLD), block->getTriggerWord());
        // Starting over means going back to the block entry stub, as for a block never translated;
        // address zero gets the leave stub instead.
        EXPECT_EQ(currentOrderEntry(c.leaves ? glue::leaveStub() : glue::blockEntry()),
                  block->getTargetCodePtr());
        EXPECT_EQ(c.expectedFlags, block->flags);
        EXPECT_EQ(c.interpretable, (block->secondFlags & BLOCK_INTERPRETABLE) != 0);
    }
    GROUP_BLOCKS_MAX_NO = -1;
}

TEST_F(DispatcherTest, TriggerHandledByAnotherThreadChangesNothing)
{
    BasicBlock* block = blockAt(0x08062600);
    const uint64_t code = reinterpret_cast<uint64_t>(heliartTestBumpX86Registers);
    block->setTargetCodePtr(code);
    block->flags = BLOCK_GROUP_CANDIDATE;
    // The countdown is already re-armed, as another thread leaves it after handling the trigger.
    // The handler must notice this and keep code and flags as they are.
    block->setTriggerWord(uint32_t(TRIGGER_THRESHOLD));
    EXPECT_EQ(block, genController.handleHotBlockTrigger(block, thread));
    EXPECT_EQ(code, block->getTargetCodePtr());
    EXPECT_EQ(BLOCK_GROUP_CANDIDATE, block->flags);
}

}  // namespace
