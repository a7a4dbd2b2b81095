// Retranslation of blocks whose generated code faulted on subject memory that lives in another
// thread's window: the fault handler profiled the accesses and pointed the block at one of the
// retranslation stubs; the first entry after that lands here and translates the block (or its
// group) again, memory-consistent where the profile says so.
#include "runLoop/loop/MemoryConsistentRetranslation.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/CodeGenController.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "runLoop/loop/EntryGlue.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/TranslationControl.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/BlockMap.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SuccessorShortCutTable.h"
#include "utility/SpinLock.h"

namespace {

// The flag bits a group translation sets anew: head, trace, member, group code.
constexpr uint8_t kGroupStateFlags = 0x1F;

bool enteredThrough(const BasicBlock* block, const GlueEntryPair& stub)
{
    return block->getTargetCodePtr() == currentOrderEntry(stub);
}

BasicBlock* leave(BasicBlock* block, ThreadContext* t)
{
    SpinLock::unlock(&translationLock, t);
    ExceptionMechanism::leaveTranslatorAtBlock(block, t);
    return block;
}

} // namespace

void resetGroupShortCutCells(Partition* partition)
{
    if (partition == nullptr || partition->blockMap == nullptr)
        return;
    constexpr uint8_t kShortCutFlags = BLOCK_COMPUTED_SHORTCUT | BLOCK_DIRECT_SHORTCUT;
    // A short cut kept for reuse was made from the maps and entries of the code made before.
    CodeGenController::forgetShortCuts();
    BlockMap* map = partition->blockMap;
    for (BasicBlock* block = map->firstBlock(); block != nullptr; block = map->nextBlock()) {
        BasicBlockCodeInfo* info = block->codeInfo;
        if (info == nullptr)
            continue;
        if (auto* table = static_cast<SuccessorShortCutTable*>(
                info->ownedBuffers[BasicBlockCodeInfo::kSuccessorTable]))
            table->retireAll();
        if (!(block->flags & kShortCutFlags))
            continue;
        // An empty cell falls through to the maker, which builds the short cut again.
        __atomic_store_n(&info->computedSuccessorShortcut, uint64_t(0), __ATOMIC_RELEASE);
        __atomic_store_n(&info->directSuccessorShortcut, uint64_t(0), __ATOMIC_RELEASE);
        block->flags = uint8_t(block->flags & ~kShortCutFlags);
    }
}

BasicBlock* retranslateBlockMC(BasicBlock* block, ThreadContext* t)
{
    t->inTranslator = 1;
    SpinLock::lock(&translationLock, t);
    // Another thread may have translated it while this one waited for the lock.
    if (!enteredThrough(block, glue::retranslateBlockStub()))
        return leave(block, t);
    if (block->flags & BLOCK_GB_MEMBER)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "retranslateBlockMC: Block should not already be a "
                                         "GBMember!");
    prepareTranslationSettings(nullptr, t, block, false, true);
    genController.currentPartition = t->cachedPartition;
    genController.translateBasicBlock(t, block);
    genController.currentPartition = nullptr;
    noteMemoryConsistentRetranslation();
    return leave(block, t);
}

BasicBlock* retranslateGroupMemberMC(BasicBlock* block, ThreadContext* t)
{
    t->inTranslator = 1;
    SpinLock::lock(&translationLock, t);
    if (!enteredThrough(block, glue::retranslateGroupMemberStub()))
        return leave(block, t);
    prepareTranslationSettings(nullptr, t, block, true, true);
    block->flags = uint8_t((block->flags & ~kGroupStateFlags) | BLOCK_GROUP_CANDIDATE);
    // Exits of other blocks still branch to the old code: its first word goes to the new.
    const TargetAddress oldCode = block->codeInfo != nullptr ? block->codeInfo->groupCodeEntry : 0;
    genController.execTranslateGroupBlock(t, block);
    noteMemoryConsistentRetranslation();
    resetGroupShortCutCells(t->cachedPartition);
    const TargetAddress newCode = block->getTargetCodePtr();
    // A group given up leaves the block at the entry glue, which no exit may branch to.
    if (oldCode != 0 && (block->flags & BLOCK_GROUP_CODE) && newCode != oldCode)
        BackEnd::linkBranchSite(oldCode, newCode);
    return leave(block, t);
}

extern "C" BasicBlock* heliartRetranslateBlockMC(BasicBlock* block, ThreadContext* t)
{
    return retranslateBlockMC(block, t);
}

extern "C" BasicBlock* heliartRetranslateGroupMemberMC(BasicBlock* block, ThreadContext* t)
{
    return retranslateGroupMemberMC(block, t);
}
