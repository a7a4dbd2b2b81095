#include "runLoop/loop/GroupCodeGenerationSteps.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/CodeGenController.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupArmExits.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupDirtyRegisters.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/LoopDirtyRegisters.h"
#include "runLoop/loop/CodeGenerationSteps.h"
#include "runLoop/loop/ControlledTranslationServices.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/GroupBlock.h"
#include "runLoop/loop/GroupHeldValues.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/exceptions/common/GroupBlockMemberList.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <string.h>

#include <vector>

namespace {

void readExits(const IRContext* context, GroupBlockFacts* facts)
{
    const AbstractSuccessor* exit = context->currentExit;
    if (exit == nullptr)
        return;
    if (const_cast<AbstractSuccessor*>(exit)->isConditionalBranch()) {
        facts->firstSuccessor = exit->successor;
        facts->secondSuccessor = exit->falseSuccessor;
    } else if (exit->successorType != 0) {
        facts->firstSuccessor = exit->successor;
    }
}

// Fills the arm root lists that the ordered driver sinks from, and drops what no successor
// reads; a block that ends calling into the translator keeps every definition.
void listDeadDefinitions(GroupMemberRecord* member, IRContext* context)
{
    traversalOrdering->firstArmRoots.empty();
    traversalOrdering->secondArmRoots.empty();
    GroupBlock* group = genController.currentGroupBlock;
    if (group == nullptr || translationSettings.deadCodeEliminationLevel == 0 ||
        (member->flags & GroupMemberRecord::kQueuedCall) || context->pendingBlockHelper != nullptr)
        return;
    group->sinkDeadDefinitions(member, context);
}

}  // namespace

// Built with the IR's group-block setting on, so that the IR records what the block reads
// before it writes it and what it writes.
void GroupCodeGenerationSteps::analyse(ThreadContext* t, BasicBlock* block, GroupBlockFacts* facts,
                                       X86CodeRecorder* code)
{
    IRContext* context = blockSteps_->irContext();
    copyTranslationSettingsToIR(&context->settings);
    context->settings.groupBlockInProgress = true;
    context->settings.fuseCompareBranches = true;
    memset(context->readBeforeWritten, 0, sizeof context->readBeforeWritten);
    memset(context->written, 0, sizeof context->written);
    genController.buildBlockIR(t, block, context, code);
    readExits(context, facts);
    facts->queuedCall = context->pendingBlockHelper != nullptr;
    if (groupDirtyRegisters::inUse()) {
        uint32_t ownLoop = 0;
        facts->dirtyTaken = uint8_t(registersTakingDirtIf(
            *context, groupBlockExits::exitComparesWords(context->currentExit), true,
            facts->dirtyTakenIf, groupDirtyRegisters::accessesMayTakeDirt() ? &ownLoop : nullptr));
        facts->dirtyTakenOwnLoop = uint8_t(ownLoop);
        facts->dirtyLeft = uint8_t(definitionsLeftDirty(*context));
        facts->defined = uint8_t(registersDefined(*context));
    }
    memcpy(facts->use, context->readBeforeWritten, sizeof facts->use);
    memcpy(facts->definition, context->written, sizeof facts->definition);
    blockSteps_->cleanUpAttempt(context);
}

Tlabel GroupCodeGenerationSteps::newLabel()
{
    return backEnd_->newLabel();
}

void GroupCodeGenerationSteps::forceTranslationNext(BasicBlock* block)
{
    neighbours::forceTranslationNext(block->subjectAddress);
}

void GroupCodeGenerationSteps::installCodeBuffer(TargetCodeBuffer* buffer)
{
    blockSteps_->installCodeBuffer(buffer);
}

void GroupCodeGenerationSteps::recordSubjectCode(X86CodeRecorder* code)
{
    memberCode_ = code;
}

void GroupCodeGenerationSteps::bindEntryCheck(const SubjectCodeBackup* record)
{
    if (entryCheckRecord_ != 0)
        backEnd_->defineLabel(entryCheckRecord_, reinterpret_cast<TargetAddress>(record));
    entryCheckRecord_ = 0;
}

namespace {
constexpr uint32_t kSharedWindowsMode = 3;

// x87 registers held in floating registers across a group's members are stored home on the
// ways out, around calls and, for a fault or signal inside the group, through the fault data.
// Not where a signal finds only block entries recorded (a precise level of 1 keeps no
// registers), nor where a member's code may be replaced by a retranslation stub while the
// others still branch to it (shared windows), nor for 80-bit values (a register pair each).
bool mayHoldX87Registers(const GroupBlock* group)
{
    if (!X87_GROUP_REGISTERS || memoryConsistencyMode == kSharedWindowsMode)
        return false;
    if (!preciseExceptionsEnabled || (preciseExceptionLevel != 0 && preciseExceptionLevel != 63))
        return false;
    for (uint32_t i = 0; i < group->memberCount(); ++i)
        if (group->member(i)->block->stateWord & SubjectExecutionState::kX87Precision80Bit)
            return false;
    return true;
}
} // namespace

void GroupCodeGenerationSteps::beginGroupCode(ThreadContext*, BasicBlock* hot)
{
    GenControllerRecord* record = genControllerRecord;
    if (record != nullptr) {
        record->failureCode = 0;
        record->failingMemberIndex = -1;
    }
    codeGenFallBackRequest = 0;
    codeGen_->beginCodeAtEntry(hot);
    // Code of a volatile partition is not protected against writes: the group checks on entry
    // that its members' subject bytes are still those it was made from, as a plain block does.
    entryCheckRecord_ = 0;
    if (translationSettings.volatilePartition) {
        entryCheckRecord_ = backEnd_->newLabel();
        backEnd_->plantEntryCheck(hot, true, entryCheckRecord_);
    }
    // Members carry register maps across their exits when values may stay in registers
    // from member to member, or registers are reserved for the whole group.
    GroupBlock* group = genController.currentGroupBlock;
    GroupBlockCodeState& state = groupBlockCodeState;
    state.reservedCount = 0;
    state.loopHeadMap = nullptr;
    groupBlockExits::discardPendingStubs();
    // The member order is the layout: an exit falls into the member generated next.
    if (group != nullptr) {
        state.members = group->memberList();
        state.memberCount = group->memberCount();
        group->planDirtyRegisters();
    }
    if (group != nullptr && group->memberCount() != 0 &&
        (INTER_BLOCK_REG_MAPPING || prologueLoadsWord != 0)) {
        state.inProgress = 1;
        BlockRegisterMap::applyAtBlockEntry();
    }
    BlockRegisterMap::holdX87Registers(group != nullptr && mayHoldX87Registers(group));
}

// A member is built and generated exactly as the basic block would be; only its exits to other
// members become branches.
TargetAddress GroupCodeGenerationSteps::generateMember(ThreadContext* t, GroupMemberRecord* member)
{
    BasicBlock* block = member->block;
    IRContext* context = blockSteps_->irContext();
    copyTranslationSettingsToIR(&context->settings);
    context->settings.groupBlockInProgress = false;
    // The member's two-way exit is laid out by the group's arm code, which has a
    // compare-and-branch form of every fused kind.
    context->settings.fuseCompareBranches = true;
    IRBlockOptimiser* optimiser = blockSteps_->newOptimiser(context);
    genController.blockOptimiser = optimiser;
    genController.buildBlockIR(t, block, context, memberCode_);
    listDeadDefinitions(member, context);
    SubjectMachineStateManagerConfig::checkInitialFPPrecisionSW(
        SubjectMachineStateManagerConfig::getInitialFPPrecisionSW());
    const TargetAddress at = backEnd_->getCurrentAddress();
    subjectRectificationTable->noteBlockEntry(
        at, SubjectExecutionState(block->stateWord, block->subjectAddress));
    // Before any register of the member is handed out. With register maps an entry map may
    // name any register of the pool.
    groupHeldValues::choose(*member, *context,
                            GROUP_HELD_VALUES && memoryConsistencyMode != kSharedWindowsMode &&
                                !(INTER_BLOCK_REG_MAPPING || prologueLoadsWord != 0));
    codeGen_->generateBlockAtLabel(block, member, optimiser);
    groupHeldValues::release();
    blockSteps_->cleanUpAttempt(context);
    blockSteps_->releaseOptimisers();
    genController.blockOptimiser = nullptr;
    return at;
}

void GroupCodeGenerationSteps::enterExistingGroupCode(GroupMemberRecord* member,
                                                      TargetAddress entry, bool branch)
{
    backEnd_->defineLabel(member->label, entry);
    if (branch) {
        BlockRegisterMap::enterCopiedMember(member);
        backEnd_->plantBranchToLabel(member->label);
    }
}

void GroupCodeGenerationSteps::endGroupCode()
{
    // The exits waiting out of line follow the last member.
    BlockRegisterMap::flushPendingLabels();
    codeGen_->endBlock();
    GroupBlockCodeState& state = groupBlockCodeState;
    state.inProgress = 0;
    state.members = nullptr;
    state.memberCount = 0;
    state.reservedCount = 0;
    state.loopHeadMap = nullptr;
    state.heldCount = 0;
    groupHeldValues::release();
}

void GroupCodeGenerationSteps::writeFaultData(TargetCodeBuffer* buffer, GroupBlock* group)
{
    std::vector<GroupBlockMember> members(group->memberCount());
    for (uint32_t i = 0; i < group->memberCount(); ++i) {
        const GroupMemberRecord* r = group->member(i);
        const BasicBlockCodeInfo* info = r->block->codeInfo;
        members[i] = GroupBlockMember{r->block, info ? info->groupCodeEntry : 0, r->flags};
    }
    GroupBlockMemberList list{members.data(), uint32_t(members.size())};
    TargetCodeFaultMapper::writeBlockRegionData(buffer, group->firstRecord()->block, &list);
    subjectRectificationTable->writeFaultData(buffer);
}

// The code generator's own failures, and the register manager's request for a smaller block:
// in a group both ask for fewer members.
uint32_t GroupCodeGenerationSteps::takeFailureCode()
{
    uint32_t code = 0;
    GenControllerRecord* record = genControllerRecord;
    if (record != nullptr) {
        code = record->failureCode;
        record->failureCode = 0;
    }
    if (code == 0)
        code = codeGenFallBackRequest;
    codeGenFallBackRequest = 0;
    return code;
}

TargetAddress GroupCodeGenerationSteps::makeGroupBlockShortCut(ThreadContext* t, BasicBlock* from,
                                                               BasicBlock* to, bool firstExit,
                                                               bool useCache)
{
    return codeGen_->makeGroupBlockShortCut(t, from, to, firstExit, useCache);
}
