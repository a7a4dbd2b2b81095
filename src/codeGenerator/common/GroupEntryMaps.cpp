// Entry register maps of group members: each member is entered in one register state, recorded
// the first time control reaches it and established by every later jump into it.
#include "codeGenerator/common/BlockRegisterMap.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "codeGenerator/common/SpillFillSequences.h"
#include "irConstructor/common/IRContext.h"
#include "irConstructor/common/IRNode.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {
GenericRegisterManagement& registers()
{
    return *genericRegisterManagement;
}

// A group block's members are being generated, with register maps or without.
bool inGroup()
{
    return groupBlockCodeState.memberCount != 0 && genericRegisterManagement != nullptr;
}

bool mapsInUse()
{
    return groupBlockCodeState.inProgress != 0 && inGroup();
}

GroupMemberRecord* firstMember()
{
    return groupBlockCodeState.members[0];
}

bool testBit(const uint32_t* set, uint32_t n)
{
    return (set[n >> 5] >> (n & 31)) & 1;
}

// Written under the translation lock only.
uint64_t registersReserved = 0;
uint64_t loopHeadsBound = 0;
uint64_t loopHeadReturns = 0;
uint64_t heldGroups = 0;

// The state an exit starts from, kept while one of its paths plants a map entry (written
// under the translation lock).
GenericRegisterManagement::SavedState exitState;
// Between beginLeaving and endLeaving: the registers as the exit found them.
BlockRegisterMap leavingMap;
bool leaving = false;

// Without register maps the loop head differs from the member's entry state only by the
// temporaries computed before it (the held loop constants).
void heldValuesAtLoopHead(BlockRegisterMap* held)
{
    held->clear();
    const BlockRegisterMap& head = groupBlockCodeState.loopHead;
    for (TRegID t = 0; t < BlockRegisterMap::kTargetRegisters; ++t)
        if (GenericRegisterManagement::isTemporary(head.occupant[t]))
            held->occupant[t] = head.occupant[t];
}

// Without register maps the group holds x87 registers in floating registers of their own.
bool holdsFields()
{
    return groupBlockCodeState.heldCount != 0 && inGroup() && !mapsInUse();
}

// The held x87 registers, each in its own register and newer than its home; on a way back to
// the loop head, that head's held temporaries besides.
void heldFieldMap(BlockRegisterMap* map, bool loopHead)
{
    if (loopHead)
        heldValuesAtLoopHead(map);
    else
        map->clear();
    const GroupBlockCodeState& state = groupBlockCodeState;
    for (uint32_t i = 0; i < state.heldCount; ++i) {
        map->occupant[state.heldTarget[i]] = state.held[i];
        map->setDirty(state.heldTarget[i], true);
    }
}

// The x87 registers: physical register p is field 128 + 4p (in double precision).
constexpr uint32_t kFirstX87Field = 128;
// Physical register p is held in f24 + p: callee-saved, so that calls into the translator's
// own code keep it.
constexpr TRegID kFirstHeldTarget = 32 + 24;

// Candidates for a reserved register: state registers of 32 bits at most held in a general
// register. EAX to EDI have their homes in r24 to r31 already.
bool mayReserve(uint32_t x)
{
    return x >= 8 && x < 128 && GenericRegisterManagement::registerWidthOf(x) <= 32 &&
           registers().getClassBackEndRegType(GenericRegisterManagement::subjectRegisterClass(x),
                                              false) == kBackEndGeneral;
}

void reserveFrom(BlockRegisterMap* map, const uint32_t* candidates, const uint32_t* restriction)
{
    GroupBlockCodeState& state = groupBlockCodeState;
    for (uint32_t x = 0; x < 128 && state.reservedCount < 3; ++x) {
        if (!testBit(candidates, x) || (restriction && !testBit(restriction, x)) || !mayReserve(x) ||
            state.isReserved(x))
            continue;
        if (registers().reserveEntryRegister(map, x) != kNoRegister)
            state.reserved[state.reservedCount++] = x;
    }
}

// The set a member's second pass is restricted to: what is live where it continues.
const uint32_t* liveAfter(const GroupMemberRecord* m)
{
    if (translationSettings.deadCodeEliminationLevel == 0)
        return nullptr;
    if (m->firstSuccessor != nullptr)
        return m->firstSuccessor->liveIn;
    if (m->secondSuccessor != nullptr)
        return m->secondSuccessor->liveIn;
    return nullptr;
}
}  // namespace

void BlockRegisterMap::applyAtBlockEntry()
{
    if (!mapsInUse())
        return;
    GroupMemberRecord* first = firstMember();
    registers().bindSubjectHomes();
    if (prologueLoadsWord == 0)
        settleEntryMap(first);
    else
        chooseReservedRegisters();
    BlockRegisterMap map;
    first->loadEntryMap(&map);
    registers().enterRegisterMap(&map, first->liveIn, false);
}

void BlockRegisterMap::settleEntryMap(GroupMemberRecord* d)
{
    if (!mapsInUse() || d == nullptr || d->isSettled())
        return;
    BlockRegisterMap map;
    registers().saveRegisterMap(&map);
    d->storeEntryMap(map);
    d->flags |= GroupMemberRecord::kEntrySettled;
}

void BlockRegisterMap::chooseReservedRegisters()
{
    if (!mapsInUse())
        return;
    GroupBlockCodeState& state = groupBlockCodeState;
    state.reservedCount = 0;
    // A group that only enters code made before keeps the entry map that code was made for.
    if (firstMember()->isCopied())
        return;
    BlockRegisterMap map;
    registers().saveRegisterMap(&map);
    // Members that only enter group code made before keep the state that code was made for.
    for (uint32_t i = 0; i < state.memberCount; ++i)
        if (!state.members[i]->isCopied())
            reserveFrom(&map, state.members[i]->use, nullptr);
    if (prologueLoadsWord == 2)
        for (uint32_t i = 0; i < state.memberCount; ++i)
            if (!state.members[i]->isCopied())
                reserveFrom(&map, state.members[i]->definition, liveAfter(state.members[i]));
    GroupMemberRecord* first = firstMember();
    first->storeEntryMap(map);
    first->flags |= GroupMemberRecord::kEntrySettled;
    registersReserved += state.reservedCount;
}

void BlockRegisterMap::beginMember(GroupMemberRecord* d)
{
    if (!mapsInUse()) {
        const GroupBlockCodeState& state = groupBlockCodeState;
        if (holdsFields())
            for (uint32_t i = 0; i < state.heldCount; ++i)
                registers().bindFieldAt(state.held[i], state.heldTarget[i], true);
        return;
    }
    BlockRegisterMap map;
    (d->isSettled() ? d : firstMember())->loadEntryMap(&map);
    registers().adoptRegisterMap(&map, true);
    settleEntryMap(d);
}

void BlockRegisterMap::listLoopEntryNodes(GroupMemberRecord* d, IRContext* context)
{
    context->entryNodes.empty();
    if (!mapsInUse() || d == nullptr || (d->firstSuccessor != d && d->secondSuccessor != d))
        return;
    // EAX to EDI are in their home registers already. A field the member writes changes from
    // one round to the next: its read stays in the loop.
    for (uint32_t x = 8; x < kRegisterIdCount; ++x) {
        Expression* read = context->registerReads[x];
        if (read == nullptr || read->useCount <= 0 || !read->hasFlag(NodeFlag::RegisterRead) ||
            testBit(d->definition, x) || context->definitions[x] != nullptr || !mayReserve(x))
            continue;
        context->entryNodes.append(read);
    }
}

void BlockRegisterMap::holdEntryRead(AbstractOperation* node)
{
    if (!mapsInUse() || !node->hasFlag(NodeFlag::RegisterRead))
        return;
    const ARegID x = node->registerId;
    // Read into a temporary copy, the value would be the first round's in every later round.
    if (x >= 8 && x < kFirstTemporary && !registers().isMapped(x))
        registers().allocateTargetRegisterHeavy(x, true, false, kNoRegister, true, kNoRegister);
}

bool BlockRegisterMap::holdsLoopConstants(IRContext* context)
{
    return loopsWithHeldConstants(currentGroupMember, context);
}

bool BlockRegisterMap::loopsWithHeldConstants(const GroupMemberRecord* d, const IRContext* context)
{
    if (!inGroup() || d == nullptr || (d->firstSuccessor != d && d->secondSuccessor != d))
        return false;
    // The two-way exit's arm code gives up what the member still holds (the held constants'
    // last use); another exit kind would leave them to the next member's reset.
    AbstractOperation* exit = context->currentExit;
    if (exit == nullptr || !exit->isConditionalBranch() ||
        exit->expressionType == ExpressionType::BranchAndBit)
        return false;
    const AbstractSuccessor* branch = static_cast<const AbstractSuccessor*>(exit);
    return branch->successor != nullptr && branch->falseSuccessor != nullptr;
}

void BlockRegisterMap::jumpToMember(GroupMemberRecord* d, bool branch)
{
    BackEnd& backEnd = *registers().backEnd();
    GroupBlockCodeState& state = groupBlockCodeState;
    if (!mapsInUse()) {
        // Every subject register is in its home here, as at the member's label, but for the
        // x87 registers the group holds; the loop head holds the member's loop constants
        // besides, each put back first if it moved. A member made by another group that
        // holds registers of its own is entered with them.
        const bool loopHead = d == currentGroupMember && state.loopHeadEstablished();
        const bool copiedMap = d->isCopied() && !d->hasPlainEntryMap();
        const bool enters = loopHead || copiedMap || holdsFields();
        if (enters) {
            registers().saveState(exitState);
            BlockRegisterMap map;
            if (copiedMap) {
                d->loadEntryMap(&map);
                registers().enterRegisterMap(&map, nullptr, false);
            } else {
                heldFieldMap(&map, loopHead);
                registers().enterRegisterMap(&map, nullptr, true);
            }
        }
        if (branch)
            backEnd.plantBranchToLabel(loopHead ? state.loopHeadLabel : d->label);
        if (loopHead)
            ++loopHeadReturns;
        if (enters)
            registers().restoreSavedState(exitState);
        return;
    }
    registers().saveState(exitState);
    if (d == currentGroupMember && state.loopHeadEstablished()) {
        // Back to the loop head: the registers it was bound with, temporaries included. What
        // it holds clean must match its home, and what else is newer goes home first.
        registers().enterRegisterMap(&state.loopHead, d->liveIn, true);
        backEnd.plantBranchToLabel(state.loopHeadLabel);
        ++loopHeadReturns;
    } else {
        if (d->isSettled()) {
            BlockRegisterMap map;
            d->loadEntryMap(&map);
            registers().enterRegisterMap(&map, d->liveIn, false);
        } else {
            settleEntryMap(d);
        }
        if (branch)
            backEnd.plantBranchToLabel(d->label);
    }
    registers().restoreSavedState(exitState);
}

bool BlockRegisterMap::loopHeadTakesNoCode()
{
    const GroupBlockCodeState& state = groupBlockCodeState;
    GroupMemberRecord* d = currentGroupMember;
    if (!inGroup() || d == nullptr || !state.loopHeadEstablished())
        return false;
    if (mapsInUse())
        return registers().entersRegisterMapWithoutCode(&state.loopHead, d->liveIn, true);
    if (!heldFieldsInPlace())
        return false;
    BlockRegisterMap held;
    heldValuesAtLoopHead(&held);
    for (TRegID t = 0; t < kTargetRegisters; ++t) {
        const ARegID e = held.occupant[t];
        if (registers().isInUse(e) && registers().holderOf(e) != t)
            return false;
    }
    return true;
}

Tlabel BlockRegisterMap::labelToEnter(GroupMemberRecord* d)
{
    GroupBlockCodeState& state = groupBlockCodeState;
    if (!inGroup() || d != currentGroupMember || !state.loopHeadEstablished())
        return d->label;
    ++loopHeadReturns;
    return state.loopHeadLabel;
}

void BlockRegisterMap::beginLeaving()
{
    if (!mapsInUse() && !holdsFields())
        return;
    registers().saveState(exitState);
    // The write-back below makes every register a clean copy of its home; temporaries mean
    // nothing past the exit.
    leavingMap.clear();
    registers().saveRegisterMap(&leavingMap);
    for (TRegID t = 0; t < kTargetRegisters; ++t) {
        if (leavingMap.occupant[t] >= kFirstTemporary)
            leavingMap.occupant[t] = kNoRegister;
        leavingMap.setDirty(t, false);
    }
    registers().flushSubjectRegisters();
    leaving = true;
}

void BlockRegisterMap::endLeaving()
{
    if (!leaving)
        return;
    leaving = false;
    registers().restoreSavedState(exitState);
}

void BlockRegisterMap::saveLeavingMap(BlockRegisterMap* out)
{
    if (leaving) {
        *out = leavingMap;
        return;
    }
    out->clear();
    if (genericRegisterManagement != nullptr)
        registers().saveRegisterMap(out);
}

void BlockRegisterMap::establishLoopHead(Tlabel label)
{
    if (!inGroup())
        return;
    GroupBlockCodeState& state = groupBlockCodeState;
    registers().backEnd()->defineLabel(label, 0);
    registers().saveRegisterMap(&state.loopHead);
    state.loopHeadLabel = label;
    state.loopHeadMap = &state.loopHead;
    ++loopHeadsBound;
}

void BlockRegisterMap::holdX87Registers(bool allowed)
{
    GroupBlockCodeState& state = groupBlockCodeState;
    state.heldCount = 0;
    if (!allowed || mapsInUse() || !inGroup())
        return;
    uint32_t used[GroupMemberRecord::kBitmapWords] = {};
    for (uint32_t i = 0; i < state.memberCount; ++i) {
        const GroupMemberRecord* m = state.members[i];
        // Code made before keeps the state it was made for.
        if (m->isCopied())
            return;
        for (uint32_t w = 0; w < GroupMemberRecord::kBitmapWords; ++w)
            used[w] |= m->use[w] | m->definition[w];
    }
    uint32_t n = 0;
    for (uint32_t p = 0; p < GroupBlockCodeState::kMaxHeld; ++p) {
        const uint32_t x = kFirstX87Field + 4 * p;
        if (!testBit(used, x) || GenericRegisterManagement::registerWidthOf(x) != 64 ||
            registers().getClassBackEndRegType(GenericRegisterManagement::subjectRegisterClass(x),
                                               false) != kBackEndFloating)
            continue;
        state.held[n] = x;
        state.heldTarget[n] = kFirstHeldTarget + p;
        ++n;
    }
    state.heldCount = n;
    if (n == 0)
        return;
    // Loaded once where the group is entered from its homes, ahead of the first member.
    BackEnd& backEnd = *registers().backEnd();
    for (uint32_t i = 0; i < n; ++i)
        SpillFillSequences::K_fillGeneric(backEnd, state.heldTarget[i], state.held[i], 64);
    // Every member is entered so: a short cut or another group entering it loads them.
    BlockRegisterMap map;
    heldFieldMap(&map, false);
    for (uint32_t i = 0; i < state.memberCount; ++i)
        state.members[i]->storeEntryMap(map);
    heldGroups++;
}

void BlockRegisterMap::enterCopiedMember(GroupMemberRecord* d)
{
    if (mapsInUse() || genericRegisterManagement == nullptr || d->hasPlainEntryMap())
        return;
    registers().reset();
    registers().bindSubjectHomes();
    BlockRegisterMap map;
    d->loadEntryMap(&map);
    registers().enterRegisterMap(&map, nullptr, false);
    registers().reset();
}

bool BlockRegisterMap::entersPlainly(const GroupMemberRecord* d)
{
    if (mapsInUse())
        return false;
    return heldFieldsInPlace() && (!d->isCopied() || d->hasPlainEntryMap());
}

bool BlockRegisterMap::heldFieldsInPlace()
{
    if (!holdsFields())
        return true;
    const GroupBlockCodeState& state = groupBlockCodeState;
    for (uint32_t i = 0; i < state.heldCount; ++i)
        if (registers().holderOf(state.held[i]) != state.heldTarget[i])
            return false;
    return true;
}

uint64_t BlockRegisterMap::heldGroupCount()
{
    return heldGroups;
}

uint64_t BlockRegisterMap::reservedRegisterCount()
{
    return registersReserved;
}

uint64_t BlockRegisterMap::loopHeadCount()
{
    return loopHeadsBound;
}

uint64_t BlockRegisterMap::loopHeadReturnCount()
{
    return loopHeadReturns;
}

void BlockRegisterMap::endMember()
{
    groupBlockCodeState.loopHeadMap = nullptr;
    groupBlockCodeState.loopHeadLabel = 0;
}
