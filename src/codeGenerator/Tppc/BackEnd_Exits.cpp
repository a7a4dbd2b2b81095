// Block exits: every exit ends in bctr through the next block's code pointer, so LR (the
// return into the run loop's glue) survives from block to block.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/GroupShortCutExits.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/BlockLinkTable.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/SuccessorShortCutTable.h"

#include <stddef.h>

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r3(3), r4(4), r5(5), r6(6), r11(11), r14(14);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr int32_t kTargetCode = offsetof(BasicBlockCommon, targetCodePtr);
constexpr int32_t kSubjectAddress = offsetof(BasicBlockCommon, subjectAddress);
constexpr int32_t kEntryBorderGuard = offsetof(BasicBlock, entryBorderGuard);
constexpr int32_t kGuardPartition = offsetof(EntryBorderGuardBlock, ownerPartition);
constexpr int32_t kGuardBlock = offsetof(EntryBorderGuardBlock, targetBlock);
constexpr int32_t kCachedPartition = offsetof(ThreadContext, cachedPartition);
#pragma GCC diagnostic pop
static_assert(kTargetCode == 0x08 && kSubjectAddress == 0x20, "block fields generated code reads");
static_assert(kEntryBorderGuard == 0x50, "the border guard link generated code reads");
static_assert(kGuardPartition == 0x58 && kGuardBlock == 0x60, "guard fields generated code reads");
static_assert(kCachedPartition == 0x340, "the cached partition generated code writes");

// A partition that no subject code belongs to: the precise form parks it while the thread
// crosses a border, so that a fault in between is not charged to either partition.
constexpr int32_t kCrossingPartition = -256;
constexpr uint32_t kSuccessorWays = 4;
} // namespace

void BackEnd::plantJumpToBlockCode()
{
    emit(P::ld(r11, kTargetCode, r3));
    emit(P::mtctr(r11));
    emit(P::bctr());
}

void BackEnd::plantLinkableExit(BasicBlock* successor, bool guardBorder)
{
    static_assert(BlockLinkTable::kJumpThroughPointerWord == P::ld(Gpr(11), kTargetCode, Gpr(3)),
                  "the word a link at the jump replaces");
    static_assert(BlockLinkTable::kCountdownWord == P::lwz(Gpr(0), 0, Gpr(3)),
                  "the first word of code that reads its block from r3");
    const TargetAddress load = getCurrentAddress();
    plantLoadImmediate(ppcreg::kBlock, reinterpret_cast<uint64_t>(successor));
    // A border block is entered through its trampoline or its guard, which may put another
    // block into r3: such an exit is never linked.
    if (!(successor->secondFlags & BLOCK_BORDER))
        BlockLinkTable::noteExitSite(successor, load, getCurrentAddress());
    else if (guardBorder)
        plantBorderGuardTest();
    plantJumpToBlockCode();
}

void BackEnd::plantExitToBlock(BasicBlock* successor)
{
    flushPendingHelperCall();
    if (GroupMemberRecord* member = groupBlockExits::memberFor(successor)) {
        // Inside a group block a successor that is a member is a branch away.
        BlockRegisterMap::jumpToMember(member);
        return;
    }
    BlockRegisterMap::beginLeaving();
    if (successor)
        groupBlockExits::plantShortCutJump(*this, successor);
    if (successor)
        plantLinkableExit(successor, false);
    else
        plantJumpToBlockCode();
    BlockRegisterMap::endLeaving();
}

void BackEnd::plantChainedExit(BasicBlock* successor)
{
    flushPendingHelperCall();
    BlockRegisterMap::beginLeaving();
    // Only a border block has the guard link: an ordinary record ends at 0x50, where the
    // next record's countdown word would be taken for a guard.
    plantLinkableExit(successor, true);
    BlockRegisterMap::endLeaving();
}

void BackEnd::plantBorderGuardTest()
{
    const bool precise = glue::preciseChainedExits();
    if (precise) {
        emit(P::li(r11, kCrossingPartition));
        emit(P::std_(r11, kCachedPartition, r4));
        emit(P::sync());
    }
    const Tlabel done = newLabel();
    emit(P::ld(r11, kEntryBorderGuard, r3));
    emit(P::cmpldi(CrField(0), r11, 0));
    addConditionalBranchFixup(getCurrentAddress(), done);
    plantConditionWord(kBranchEqual, 0);
    emit(P::ld(r0, kGuardPartition, r11));
    emit(P::std_(r0, kCachedPartition, r4));
    if (precise)
        emit(P::sync());
    emit(P::ld(r3, kGuardBlock, r11));
    defineLabel(done, 0);
}

void BackEnd::plantSuccessorLookupExit(TRegID target, uint64_t linkRecord)
{
    flushPendingHelperCall();
    emit(P::mr(r11, r4));
    emit(P::clrldi(r4, Gpr(target), 32));
    plantLoadImmediate(5, linkRecord);
    plantLoadImmediate(6, currentOrderEntry(glue::lookupSuccessor()));
    emit(P::mtctr(r6));
    emit(P::mr(r14, r11));
    emit(P::bctr());
}

void BackEnd::plantComputedSuccessorLookup(TRegID target, BasicBlock* current)
{
    if (target == ppcreg::kBlock) {
        // r3 receives each candidate below.
        emit(P::mr(r5, r3));
        target = 5;
    }
    const Gpr t(target);
    // Set offset ((address >> 2) & 3) * 32.
    emit(P::rlwinm(r11, t, 3, 25, 26));
    plantLoadImmediate(0, reinterpret_cast<uint64_t>(current->successorCache));
    emit(P::add(r11, r11, r0));
    for (uint32_t way = 0; way < kSuccessorWays; ++way) {
        const Tlabel next = newLabel();
        emit(P::ld(r3, int32_t(8 * way), r11));
        emit(P::lwz(r0, kSubjectAddress, r3));
        emit(P::cmplw(CrField(0), t, r0));
        addConditionalBranchFixup(getCurrentAddress(), next);
        plantConditionWord(kBranchNotEqual, 0);
        plantJumpToBlockCode();
        defineLabel(next, 0);
    }
    plantHelperCallWithRegister(reinterpret_cast<uint64_t>(&findSuccessorFromTargetCode), target,
                                reinterpret_cast<uint64_t>(current->successorCache));
}

void BackEnd::plantCompareAndBranch(TRegID reg, int64_t value, Tlabel label, uint16_t condition)
{
    // Only equality is asked for, so the low word alone decides: a value outside cmpwi's
    // reach is compared as its high half (flipped away by xoris) and its low half (cmplwi),
    // one instruction fewer than loading the whole constant.
    const uint32_t word = uint32_t(value);
    const bool equality = condition == kBranchEqual || condition == kBranchNotEqual;
    if (value >= -32768 && value <= 32767) {
        emit(P::cmpwi(CrField(0), Gpr(reg), int32_t(value)));
    } else if (equality && word <= 0xFFFF) {
        emit(P::cmplwi(CrField(0), Gpr(reg), word));
    } else if (equality) {
        emit(P::xoris(r0, Gpr(reg), word >> 16));
        emit(P::cmplwi(CrField(0), r0, word & 0xFFFF));
    } else {
        plantLoadImmediate(0, uint64_t(value));
        emit(P::cmpw(CrField(0), Gpr(reg), r0));
    }
    addConditionalBranchFixup(getCurrentAddress(), label);
    plantConditionWord(condition, 0);
}

void BackEnd::plantBranchIfEqual(TRegID reg, int64_t value, Tlabel label)
{
    plantCompareAndBranch(reg, value, label, kBranchEqual);
}

void BackEnd::plantBranchIfNotEqual(TRegID reg, int64_t value, Tlabel label)
{
    plantCompareAndBranch(reg, value, label, kBranchNotEqual);
}

void BackEnd::plantGroupBlockShortCut(uint64_t target)
{
    plantLoadImmediate(11, target);
    emit(P::mtctr(r11));
    emit(P::bctr());
}

// Exits of group members that can be short-cut into another member's group code at run time:
// the jump through a block's short-cut cell and the computed exit's successor switch.
namespace {
const CrField cr0(0);
// bc operands: branch if cr0.eq set (BO 12) or clear (BO 4), BI 2.
constexpr uint32_t kBoIfTrue = 12, kBoIfFalse = 4, kBiEqual = 2;
constexpr uint32_t kSwitchProbes = SuccessorShortCutTable::kWays;
constexpr int32_t kEntryBytes = int32_t(sizeof(SuccessorShortCutTable::Entry));
} // namespace

void BackEnd::plantJumpThroughCell(TargetAddress cell, uint64_t lockedRegisters)
{
    (void)lockedRegisters; // r11 is never handed out: every register the caller holds is kept
    const Tlabel after = newLabel();
    addAddressFixup(cell, after);
    plantLoadImmediate(11, cell);
    emit(P::ld(r11, 0, r11));
    // An empty cell falls through, as one that points just after the jump does: a group made
    // again empties its partition's cells, so that the maker on the way on builds each short
    // cut anew (jumping to 0 ended the process). cr0 is free here, as the maker call clobbers it.
    emit(P::cmpdi(cr0, r11, 0));
    emit(P::mtctr(r11));
    emit(P::bcctr(kBoIfFalse, kBiEqual));
    defineLabel(after, 0);
}

bool BackEnd::plantSuccessorSwitch(BasicBlock* current, TRegID target)
{
    BasicBlockCodeInfo* info = current != nullptr ? current->codeInfo : nullptr;
    if (info == nullptr)
        return false;
    auto* table = static_cast<SuccessorShortCutTable*>(
        info->ownedBuffer(BasicBlockCodeInfo::kSuccessorTable, sizeof(SuccessorShortCutTable)));
    auto* map = static_cast<BlockRegisterMap*>(
        info->ownedBuffer(BasicBlockCodeInfo::kFirstExitMap, sizeof(BlockRegisterMap)));
    if (table == nullptr || map == nullptr)
        return false;
    // The short cut starts from the register state here.
    map->clear();
    if (genericRegisterManagement != nullptr)
        genericRegisterManagement->saveRegisterMap(map);
    const Gpr t(target);
    // r0 := ((target >> 2) & 15) * 64, the row's offset; r11 := the row.
    emit(P::rlwinm(r0, t, 4, 22, 25));
    plantLoadImmediate(11, reinterpret_cast<uint64_t>(table));
    emit(P::add(r11, r11, r0));
    // Each probe: an empty key ends the search (the ways fill in order); a match jumps to the
    // way's short cut. isync after the compare keeps the short cut's load after the key's.
    const int32_t probeBytes = int32_t(4 * kSwitchProbeWords);
    for (uint32_t way = 0; way < kSwitchProbes; ++way) {
        const int32_t toOut = probeBytes * int32_t(kSwitchProbes - way) - 8;
        emit(P::lwz(r0, kEntryBytes * int32_t(way), r11));
        emit(P::cmpwi(cr0, r0, 0));
        emit(P::bc(kBoIfTrue, kBiEqual, toOut));
        emit(P::cmplw(cr0, r0, t));
        emit(P::bc(kBoIfFalse, kBiEqual, 5 * 4));
        emit(P::isync());
        emit(P::ld(r11, kEntryBytes * int32_t(way) + 8, r11));
        emit(P::mtctr(r11));
        emit(P::bctr());
    }
    return true;
}
