// The hot-block trigger: a translated block whose countdown ran out is entered here once, and
// either heads a new group block or, when the group-block budget is spent, starts over as an
// untranslated block.
#include "fuse/Slinux/SyscallEntryServices.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "runLoop/loop/EntryGlue.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/TranslationControl.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "utility/SpinLock.h"

void returnBlockToUntranslatedState(BasicBlock* block)
{
    block->setTriggerWord(uint32_t(TRIGGER_THRESHOLD));
    block->codeInfo = nullptr;
    block->successorCache = nullptr;
    if (block->subjectAddress == 0) {
        // Reaching address 0 ends the thread's loop; it is never interpreted or grouped.
        block->storeTargetCode(currentOrderEntry(glue::leaveStub()), nullptr, true);
        block->flags = BLOCK_TRACE;
        block->secondFlags = uint8_t(block->secondFlags & ~BLOCK_INTERPRETABLE);
        return;
    }
    block->storeTargetCode(currentOrderEntry(glue::blockEntry()), nullptr, true);
    block->flags = BLOCK_TRACE | BLOCK_GROUP_CANDIDATE;
    block->secondFlags = uint8_t(block->secondFlags | BLOCK_INTERPRETABLE);
}

BasicBlock* GenController::handleHotBlockTrigger(BasicBlock* block, ThreadContext* t)
{
    t->inTranslator = 1;
    releaseExclusiveExecution(t, false);
    uint32_t* lock = &translationLock;
    SpinLock::lock(lock, t);
    if (GROUP_BLOCKS_MAX_NO == 0) {
        returnBlockToUntranslatedState(block);
    } else if (block->getTargetCodePtr() == currentOrderEntry(glue::hotTriggerStub())) {
        prepareTranslationSettings(nullptr, t, block, true, false);
        execTranslateGroupBlock(t, block);
    }
    SpinLock::unlock(lock, t);
    SyscallEntryServices* services = syscallEntryServices();
    if (services != nullptr)
        services->checkExclusiveExecution(t, SubjectExecutionState(block));
    ExceptionMechanism::leaveTranslatorAtBlock(block, t);
    return block;
}

extern "C" BasicBlock* heliartHandleHotBlockTrigger(BasicBlock* block, ThreadContext* t)
{
    return genController.handleHotBlockTrigger(block, t);
}
