// Exits of a group member: branches to members or falls into the next one, compares for
// computed successors, and the pending stubs laid out after the members.
#include "codeGenerator/common/GroupBlockExits.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupDirtyRegisters.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/GroupShortCutExits.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/BasicBlock.h"

#include <stdlib.h>

GroupBlockCodeState groupBlockCodeState;
GroupMemberRecord* currentGroupMember = nullptr;

namespace groupBlockExits {

namespace {
// An exit that leaves the group out of line, laid out after the members (written under the
// translation lock).
struct PendingStub {
    Tlabel label;
    GroupMemberRecord* from; // the member whose exit it is
    BasicBlock* successor;
    bool noShortCut;
    TargetAddress site;      // where the code that branches to it was when it was made
    BlockRegisterMap map;    // the register state the stub leaves from
};
// At most 256 stubs per computed exit: with its compares they stay well inside a conditional
// branch's reach from the exit.
constexpr uint32_t kMaxStubs = 256;
// A stub's code at most (stores of what is newer than its home, the short-cut jump and call, the
// exit), and the distance at which the pending stubs are laid out after a member rather than at
// the group's end: a conditional branch reaches 32 KB, which leaves room for one more member.
constexpr uint32_t kStubBytesBound = 4 * 160;
constexpr int64_t kFlushDistance = 12 * 1024;
PendingStub* pendingStubs = nullptr;
uint32_t pendingCount = 0;
uint32_t pendingCapacity = 0;
// The stubs of the computed exit being generated.
uint32_t computedExitStubs = 0;
// The member the computed exit being generated has compared with already, ahead of the nodes
// sunk past that compare; the compares that follow skip it.
const GroupMemberRecord* comparedEarly = nullptr;

PendingStub* newPendingStub()
{
    if (pendingCount == pendingCapacity) {
        const uint32_t capacity = pendingCapacity == 0 ? 32 : pendingCapacity * 2;
        void* grown = realloc(pendingStubs, sizeof(PendingStub) * capacity);
        if (grown == nullptr)
            reportAllocationFailure(HELIART_REPORT_STATE());
        pendingStubs = static_cast<PendingStub*>(grown);
        pendingCapacity = capacity;
    }
    return &pendingStubs[pendingCount++];
}

bool mapsInUse()
{
    return groupBlockCodeState.inProgress != 0 && genericRegisterManagement != nullptr;
}

// A member whose entry takes no code from a state where every register is at home: its map
// is not settled yet (the state here becomes it) and it is not the established loop head.
bool entersWithoutCode(const GroupMemberRecord* member)
{
    if (member == currentGroupMember && groupBlockCodeState.loopHeadEstablished())
        return false;
    if (!mapsInUse())
        return groupBlockCodeState.heldCount == 0 && BlockRegisterMap::entersPlainly(member);
    return !member->isSettled();
}

// The x87 registers a group holds without register maps: every way out stores them first.
bool holdsFields()
{
    return !mapsInUse() && groupBlockCodeState.heldCount != 0 && genericRegisterManagement != nullptr;
}

// The fields a stub's map names, bound where it names them: the stub's code starts from the
// state of the branch to it.
void adoptFields(GenericRegisterManagement& registers, const BlockRegisterMap& map)
{
    for (TRegID t = 0; t < BlockRegisterMap::kTargetRegisters; ++t) {
        const ARegID x = map.occupant[t];
        if (x >= 8 && x < kFirstTemporary && GenericRegisterManagement::isAllocatable(t))
            registers.bindFieldAt(x, t, map.isDirty(t));
    }
}

void layOutStubs(BackEnd& backEnd)
{
    GenericRegisterManagement* registers = genericRegisterManagement;
    GroupMemberRecord* outer = currentGroupMember;
    for (uint32_t i = 0; i < pendingCount; ++i) {
        PendingStub& stub = pendingStubs[i];
        backEnd.defineLabel(stub.label, 0);
        if (registers != nullptr) {
            registers->reset();
            registers->bindSubjectHomes();
            if (mapsInUse())
                registers->adoptRegisterMap(&stub.map, true);
            else if (holdsFields())
                adoptFields(*registers, stub.map);
        }
        // The exit is the member's: its short-cut cell and its successors.
        currentGroupMember = stub.from;
        beginMemberShortCuts();
        if (stub.noShortCut)
            backEnd.plantChainedExit(stub.successor);
        else
            backEnd.plantExitToBlock(stub.successor);
    }
    currentGroupMember = outer;
    pendingCount = 0;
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

GroupMemberRecord* nextMember()
{
    const GroupBlockCodeState& state = groupBlockCodeState;
    const GroupMemberRecord* current = currentGroupMember;
    if (current == nullptr || state.members == nullptr)
        return nullptr;
    uint32_t i = 0;
    while (i < state.memberCount && state.members[i] != current)
        ++i;
    for (++i; i < state.memberCount; ++i)
        if (!state.members[i]->isCopied())
            return state.members[i];
    return nullptr;
}

bool fallIntoNextMember(BackEnd& backEnd, BasicBlock* successor)
{
    GroupMemberRecord* member = memberFor(successor);
    if (member == nullptr || member != nextMember())
        return false;
    backEnd.flushPendingHelperCall();
    BlockRegisterMap::jumpToMember(member, false);
    return true;
}

Tlabel addPendingStub(BackEnd& backEnd, BasicBlock* successor, bool noShortCut)
{
    const Tlabel label = backEnd.newLabel();
    addPendingStubAt(label, successor, noShortCut);
    return label;
}

void addPendingStubAt(Tlabel label, BasicBlock* successor, bool noShortCut)
{
    PendingStub* stub = newPendingStub();
    stub->label = label;
    stub->from = currentGroupMember;
    stub->successor = successor;
    stub->noShortCut = noShortCut;
    GenericRegisterManagement* registers = genericRegisterManagement;
    stub->site = registers != nullptr ? registers->backEnd()->getCurrentAddress() : 0;
    stub->map.clear();
    if (registers != nullptr)
        registers->saveRegisterMap(&stub->map);
}

uint32_t pendingStubCount()
{
    return pendingCount;
}

void flushPendingStubsWhenFar(BackEnd& backEnd)
{
    if (pendingCount == 0)
        return;
    const int64_t reach = int64_t(backEnd.getCurrentAddress() - pendingStubs[0].site) +
                          int64_t(pendingCount) * kStubBytesBound;
    if (reach < kFlushDistance)
        return;
    // The member may fall into the next one: that path skips the stubs.
    const Tlabel after = backEnd.newLabel();
    backEnd.plantBranchToLabel(after);
    layOutStubs(backEnd);
    backEnd.defineLabel(after, 0);
}

void discardPendingStubs()
{
    pendingCount = 0;
    computedExitStubs = 0;
    comparedEarly = nullptr;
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
    computedExitStubs = 0;
    if (current == nullptr)
        return;
    // Every path out of here leaves from homes: the stubs and the look-up leave the group, and
    // a member's entry map is entered from this state.
    if ((groupBlockCodeState.inProgress || holdsFields()) && genericRegisterManagement != nullptr)
        genericRegisterManagement->flushSubjectRegisters();
    const bool shortCuts = COMPUTED_SUCCESSOR_SHORTCUTS;
    uint32_t counted = 0, outsideCounted = 0;
    const GroupMemberRecord* early = comparedEarly;
    comparedEarly = nullptr;
    // Only the hottest successor may be entered dirty (the crops toward it are made already):
    // past its compare every register goes clean, before the other compares, stubs and look-up.
    const GroupSuccessorLink* hottest = current->computedSuccessors;
    const uint32_t dirtyToHottest =
        hottest != nullptr ? groupDirtyRegisters::cropsToward(nullptr) &
                                 ~groupDirtyRegisters::cropsToward(hottest->record)
                           : 0;
    for (const GroupSuccessorLink* l = current->computedSuccessors; l != nullptr; l = l->next) {
        if (l == hottest->next)
            groupDirtyRegisters::plantCrops(backEnd, dirtyToHottest);
        // With short cuts the switch takes over after the two hottest.
        if (shortCuts && counted > 1)
            break;
        GroupMemberRecord* s = l->record;
        if (s == early) {
            ++counted;
            continue;
        }
        // The look-up compares the same register with the block's address word loaded in
        // the code's own byte order: the register holds the plain address.
        const int64_t address = int64_t(int32_t(uint32_t(s->block->subjectAddress)));
        if (!s->isMember()) {
            // The successor cache finds it. Stubs are reached by conditional branches (32 KB):
            // their number is bounded whatever the settings.
            if (shortCuts || outsideCounted >= maxOutsideCounted || computedExitStubs == kMaxStubs)
                continue;
            ++outsideCounted;
            if (++counted > limit)
                continue;
            // The stub leaves from this state, as the look-up does; no short cut, as with the
            // look-up.
            ++computedExitStubs;
            backEnd.plantBranchIfEqual(target, address, addPendingStub(backEnd, s->block, true));
            continue;
        }
        if (++counted > limit)
            continue;
        if (entersWithoutCode(s)) {
            // Nothing to do on the way: the compare branches straight to the member (the
            // linker puts a trampoline in between when the member lies beyond 32 KB).
            BlockRegisterMap::settleEntryMap(s);
            backEnd.plantBranchIfEqual(target, address, s->label);
            continue;
        }
        // Entering the member takes code: the conditional branch skips it.
        const Tlabel next = backEnd.newLabel();
        backEnd.plantBranchIfNotEqual(target, address, next);
        BlockRegisterMap::jumpToMember(s);
        backEnd.defineLabel(next, 0);
    }
    if (hottest != nullptr && hottest->next == nullptr)
        groupDirtyRegisters::plantCrops(backEnd, dirtyToHottest);
}

bool compareHottestSuccessorEarly(BackEnd& backEnd, TRegID target)
{
    const GroupMemberRecord* current = currentGroupMember;
    comparedEarly = nullptr;
    if (current == nullptr || current->computedSuccessors == nullptr || target == kNoRegister)
        return false;
    GroupMemberRecord* s = current->computedSuccessors->record;
    if (s == nullptr || !s->isMember() || !entersWithoutCode(s))
        return false;
    backEnd.flushPendingHelperCall();
    // The member is entered from homes, as from the compares that follow.
    if (groupBlockCodeState.inProgress && genericRegisterManagement != nullptr)
        genericRegisterManagement->flushSubjectRegisters();
    BlockRegisterMap::settleEntryMap(s);
    backEnd.plantBranchIfEqual(target, int64_t(int32_t(uint32_t(s->block->subjectAddress))), s->label);
    comparedEarly = s;
    return true;
}

}  // namespace groupBlockExits

void BlockRegisterMap::flushPendingLabels()
{
    GenericRegisterManagement* registers = genericRegisterManagement;
    if (registers == nullptr || groupBlockExits::pendingStubCount() == 0) {
        groupBlockExits::discardPendingStubs();
        return;
    }
    groupBlockExits::layOutStubs(*registers->backEnd());
}
