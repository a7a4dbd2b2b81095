// Short-cut exits of group members.
#include "codeGenerator/common/GroupShortCutExits.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"

GroupShortCutMakers groupShortCutMakers = {0, 0, 0};

namespace groupBlockExits {

namespace {
// The member's cells that already have a jump: a second jump through one cell would take the
// other's place when the block is linked.
bool firstCellPlanted = false;
bool secondCellPlanted = false;

bool isEntry(uint64_t code, const GlueEntryPair& entry)
{
    return code == entry.bigEndian || code == entry.littleEndian;
}

// An untranslated block's code pointer leads into the run loop: there is no group code behind
// it to short-cut into yet, and the plain exit is all it needs.
bool isTranslated(const BasicBlock* block)
{
    const uint64_t code = block->getTargetCodePtr();
    return code != 0 && !isEntry(code, glue::blockEntry()) && !isEntry(code, glue::blockMissStub()) &&
           !isEntry(code, glue::plainBorderTrampoline()) &&
           !isEntry(code, glue::preciseBorderTrampoline());
}
}  // namespace

void beginMemberShortCuts()
{
    firstCellPlanted = secondCellPlanted = false;
}

void plantShortCutJump(BackEnd& backEnd, BasicBlock* successor)
{
    const GroupMemberRecord* member = currentGroupMember;
    if (!NON_COMPUTED_SUCCESSOR_SHORTCUTS || member == nullptr || successor == nullptr)
        return;
    BasicBlock* from = member->block;
    BasicBlockCodeInfo* info = from != nullptr ? from->codeInfo : nullptr;
    // A border block leaves the partition: its exit must switch partitions on the way.
    if (info == nullptr || (successor->secondFlags & BLOCK_BORDER) || !isTranslated(successor))
        return;
    const bool isFirst = member->firstSuccessor != nullptr && member->firstSuccessor->block == successor;
    const bool isSecond = member->secondSuccessor != nullptr && member->secondSuccessor->block == successor;
    bool firstExit;
    if (isFirst && !firstCellPlanted)
        firstExit = true;
    else if (isSecond && !secondCellPlanted)
        firstExit = false;
    else
        return;
    const uint64_t maker = firstExit ? groupShortCutMakers.firstExit : groupShortCutMakers.secondExit;
    auto* map = static_cast<BlockRegisterMap*>(info->ownedBuffer(
        firstExit ? BasicBlockCodeInfo::kFirstExitMap : BasicBlockCodeInfo::kSecondExitMap,
        sizeof(BlockRegisterMap)));
    if (maker == 0 || map == nullptr)
        return;
    (firstExit ? firstCellPlanted : secondCellPlanted) = true;
    // The state in which the short cut is entered.
    BlockRegisterMap::saveLeavingMap(map);
    backEnd.plantJumpThroughCell(reinterpret_cast<TargetAddress>(info->shortCutCell(firstExit)), 0);
    // Still falling through: the maker builds the short cut once the successor has group code.
    // A signal taken in the maker is delivered at the successor, from the register block.
    backEnd.storeSubjectRegisters();
    ParameterList& list = backEnd.parameterList();
    list.reset();
    list.addRegisterArgument(ppcreg::kThreadContext);
    list.addImmediateArgument(reinterpret_cast<uint64_t>(successor));
    list.addImmediateArgument(reinterpret_cast<uint64_t>(from));
    backEnd.plantHelperCall(maker, &list, true);
}

bool plantSwitchedComputedExit(BackEnd& backEnd, BasicBlock* block, TRegID target)
{
    if (!COMPUTED_SUCCESSOR_SHORTCUTS || currentGroupMember == nullptr || block == nullptr ||
        groupShortCutMakers.switchMiss == 0)
        return false;
    if (!backEnd.plantSuccessorSwitch(block, target))
        return false;
    backEnd.plantHelperCallWithRegister(groupShortCutMakers.switchMiss, target,
                                        reinterpret_cast<uint64_t>(block));
    return true;
}

}  // namespace groupBlockExits
