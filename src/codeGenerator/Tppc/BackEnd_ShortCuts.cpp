// Exits of group members that can be short-cut into another member's group code at run time:
// the jump through a block's short-cut cell and the computed exit's successor switch.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/SuccessorShortCutTable.h"

namespace {
typedef PpcInstructions P;
const Gpr r0(0), r11(11);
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
    emit(P::mtctr(r11));
    emit(P::bctr());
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
