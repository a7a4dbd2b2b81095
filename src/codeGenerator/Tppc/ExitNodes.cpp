// Block exits in basic blocks.
#include "codeGenerator/Tppc/ExitNodes.h"

#include "codeGenerator/Tppc/NodeEmission.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/GroupBlockExits.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/GroupShortCutExits.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/TranslationSettings.h"

using namespace nodeEmission;

namespace {
// Past a group member's compares only the target is needed: subject registers go home, and
// temporaries are given up, so that the calls of the switch and the look-up find nothing live. The look-up loads each candidate
// into r3, moving a target held there to r5 first.
void leaveWithTargetOnly(TRegID target)
{
    GenericRegisterManagement* registers = genericRegisterManagement;
    if (registers == nullptr)
        return;
    registers->flushSubjectRegisters();
    for (TRegID t = 0; t < kFirstFloatingTReg + 32; ++t) {
        const ARegID a = registers->occupantOf(t);
        if (a == kNoRegister || a == kReservedTargetMark || !GenericRegisterManagement::isAllocatable(t) ||
            (t == target && t != ppcreg::kBlock))
            continue;
        registers->releaseTargetRegister(t, false);
    }
}
}  // namespace

ARegID GeneratedBlockExit::generateLite()
{
    if (successorType != 0) {
        generate();
        return kNoRegister;
    }
    Expression* target = operands[0];
    const TraversalRecord* record = recordOf(target);
    const ARegID value = record ? record->resultReg : kNoRegister;
    targetRegisters[0] =
        genericRegisterManagement->allocateTargetRegisterLite(value, true, false, kNoRegister, true, kNoRegister);
    generate();
    target->consumeResult();
    return kNoRegister;
}

void GeneratedBlockExit::generate()
{
    if (successorType != 0)
        generateKnownExit();
    else
        generateComputedExit();
}

void GeneratedBlockExit::generateKnownExit()
{
    // The block's last code: in a group the member laid out next is fallen into.
    if (groupBlockExits::fallIntoNextMember(emitter(), successor))
        return;
    emitter().plantExitToBlock(successor);
}

void GeneratedBlockExit::generateComputedExit()
{
    BackEnd& b = emitter();
    const TRegID target = targetRegisters[0];
    const uint8_t flagsOfBlock = blockLeft->flags;
    const uint64_t linkRecord = reinterpret_cast<uint64_t>(blockLeft->successorCache);
    // A call-out queued by an earlier node goes before the compares of a group member.
    b.flushPendingHelperCall();
    // With successor short cuts the compares are kept to two.
    const uint32_t compares = COMPUTED_SUCCESSOR_SHORTCUTS
                                  ? 2
                                  : ::translationSettings.maxHardcodedComputedSuccessors;
    // A successor found by subject address and mode is never entered by its address alone.
    const uint32_t outsideCompares = (flagsOfBlock & kBlockExitsThroughHelper)
                                         ? 0
                                         : ::translationSettings.maxGroupExitStubs;
    groupBlockExits::plantSuccessorCompares(b, target, compares, outsideCompares);
    if (currentGroupMember != nullptr)
        leaveWithTargetOnly(target);
    if (!(flagsOfBlock & kBlockExitsThroughHelper) &&
        groupBlockExits::plantSwitchedComputedExit(b, blockLeft, target)) {
        // The switch missed: the successor was found through the translator.
    } else if (flagsOfBlock & kBlockExitsThroughHelper) {
        b.flushPendingHelperCall();
        b.plantHelperCallWithRegister(reinterpret_cast<uint64_t>(&findSuccessorWithModeFromTargetCode),
                                      target, linkRecord);
    } else if (currentGroupMember != nullptr && blockLeft->successorCache != nullptr) {
        // Group code looks in the member's successor cache itself and calls the translator
        // only on a miss; r3 holds the block either way.
        b.plantComputedSuccessorLookup(target, blockLeft);
    } else {
        b.plantSuccessorLookupExit(target, linkRecord);
    }
    // r3 holds the block to enter.
    // The value shares its bit with the trace flag, which a translated block keeps while
    // TRACE_BLOCKS is on: there it says nothing about the exit, and the jump is planted.
    const bool finalJump = !(flagsOfBlock & kBlockNoFinalJump) || TRACE_BLOCKS;
    if (finalJump)
        b.plantExitToBlock(nullptr);
}
