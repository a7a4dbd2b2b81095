// Exits of a group member: branches to members, compares for computed successors.
#include "codeGenerator/common/GroupBlockExits.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/BasicBlock.h"

#include <stdlib.h>

GroupBlockCodeState groupBlockCodeState;
GroupMemberRecord* currentGroupMember = nullptr;

namespace groupBlockExits {

namespace {
// The exit stubs of the computed exit being generated (written under the translation lock).
struct ExitStub {
    Tlabel label;
    BasicBlock* successor;
};
// A compare (at most four words) and a stub (at most 18) each: the first compare reaches the
// last stub with room to spare for the look-up between them.
constexpr uint32_t kMaxStubs = 256;
ExitStub* pendingStubs = nullptr;
uint32_t pendingCount = 0;
uint32_t pendingCapacity = 0;

void addPendingStub(Tlabel label, BasicBlock* successor)
{
    if (pendingCount == pendingCapacity) {
        const uint32_t capacity = pendingCapacity == 0 ? 32 : pendingCapacity * 2;
        void* grown = realloc(pendingStubs, sizeof(ExitStub) * capacity);
        if (grown == nullptr)
            reportAllocationFailure(HELIART_REPORT_STATE());
        pendingStubs = static_cast<ExitStub*>(grown);
        pendingCapacity = capacity;
    }
    pendingStubs[pendingCount++] = ExitStub{label, successor};
}
}  // namespace

GroupMemberRecord* memberFor(const BasicBlock* successor)
{
    const GroupMemberRecord* current = currentGroupMember;
    if (current == nullptr || successor == nullptr)
        return nullptr;
    GroupMemberRecord* candidates[2] = {current->firstSuccessor, current->secondSuccessor};
    for (GroupMemberRecord* s : candidates)
        if (s != nullptr && s->block == successor && s->isMember())
            return s;
    return nullptr;
}

void beforeQueuedHelperCall()
{
    if (groupBlockCodeState.inProgress && currentGroupMember != nullptr &&
        genericRegisterManagement != nullptr)
        genericRegisterManagement->flushSubjectRegisters();
}

void plantSuccessorCompares(BackEnd& backEnd, TRegID target, uint32_t limit,
                            uint32_t maxOutsideCounted)
{
    const GroupMemberRecord* current = currentGroupMember;
    pendingCount = 0;
    if (current == nullptr)
        return;
    // Every path out of here leaves from homes: the stubs and the look-up leave the group, and
    // a member's entry map is entered from this state.
    if (groupBlockCodeState.inProgress && genericRegisterManagement != nullptr)
        genericRegisterManagement->flushSubjectRegisters();
    const bool shortCuts = COMPUTED_SUCCESSOR_SHORTCUTS;
    uint32_t counted = 0, outsideCounted = 0;
    for (const GroupSuccessorLink* l = current->computedSuccessors; l != nullptr; l = l->next) {
        // With short cuts the switch takes over after the two hottest.
        if (shortCuts && counted > 1)
            break;
        GroupMemberRecord* s = l->record;
        // The look-up compares the same register with the block's address word loaded in
        // the code's own byte order: the register holds the plain address.
        const int64_t address = int64_t(int32_t(uint32_t(s->block->subjectAddress)));
        if (!s->isMember()) {
            // The successor cache finds it. Stubs are reached by conditional branches (32 KB):
            // their number is bounded whatever the settings.
            if (shortCuts || outsideCounted >= maxOutsideCounted || pendingCount == kMaxStubs)
                continue;
            ++outsideCounted;
            if (++counted > limit)
                continue;
            // The stub follows the exit closely: a conditional branch reaches it.
            const Tlabel stub = backEnd.newLabel();
            addPendingStub(stub, s->block);
            backEnd.plantBranchIfEqual(target, address, stub);
            continue;
        }
        if (++counted > limit)
            continue;
        // A conditional branch reaches 32 KB only: it skips the entry into the member.
        const Tlabel next = backEnd.newLabel();
        backEnd.plantBranchIfNotEqual(target, address, next);
        BlockRegisterMap::jumpToMember(s);
        backEnd.defineLabel(next, 0);
    }
}

void plantComputedExitStubs(BackEnd& backEnd, bool fallsThrough)
{
    if (pendingCount == 0)
        return;
    Tlabel after = 0;
    if (fallsThrough) {
        after = backEnd.newLabel();
        backEnd.plantBranchToLabel(after);
    }
    // Each stub leaves from the state of the compares, the state the look-up leaves from; no
    // short cut, as with the look-up.
    for (uint32_t i = 0; i < pendingCount; ++i) {
        backEnd.defineLabel(pendingStubs[i].label, 0);
        backEnd.plantChainedExit(pendingStubs[i].successor);
    }
    pendingCount = 0;
    if (fallsThrough)
        backEnd.defineLabel(after, 0);
}

}  // namespace groupBlockExits
