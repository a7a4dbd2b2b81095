// Register manager: register maps at block boundaries, checkpoints, and the operations through
// which register definitions write a subject register or temporary.
#include "codeGenerator/common/GenericRegisterManagement.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/SpillFillSequences.h"

#include <cstring>

namespace {
// True when some target register of the map holds c.
bool occursInMap(const BlockRegisterMap* map, ARegID c)
{
    // The scan covers all registers of the map, the homes of EAX..EDI included, because a field
    // placed anywhere in the map counts as placed.
    for (TRegID i = 0; i < BlockRegisterMap::kTargetRegisters; ++i)
        if (map->occupant[i] == c)
            return true;
    return false;
}
} // namespace

// Records just occupants and dirty bits. Aliases, stamps and extra counts are not part of a map,
// so adoptRegisterMap rebuilds the remaining state by allocating afresh.
void GenericRegisterManagement::saveRegisterMap(BlockRegisterMap* out) const
{
    out->dirtyMask[0] = out->dirtyMask[1] = 0;
    for (TRegID t = 0; t < kTargetRegisterCount; ++t) {
        out->occupant[t] = occupant_[t];
        out->setDirty(t, dirty_[t] != 0);
    }
}

// Makes the manager's state agree with a map whose registers are already loaded. Temporaries in
// the map are dropped, and so are empty registers: kNoRegister is 2046, which also lies above
// kFirstTemporary (182).
void GenericRegisterManagement::adoptRegisterMap(const BlockRegisterMap* map, bool consultReserved)
{
    reset();
    for (TRegID t = 0; t < kTargetRegisterCount; ++t) {
        const ARegID e = map->occupant[t];
        if (e >= kFirstTemporary)
            continue;
        // With consultReserved set, a field reserved for the group is bound with touchLRU on;
        // other fields are bound with it off.
        const bool touch = consultReserved && groupBlockCodeState.isReserved(e);
        // No fill is requested because the value is in t already. The dirty bit is passed as the
        // write flag, so a field newer than its home is still written back later. Clearing
        // unwritten_ afterwards lets forEachFieldNewerThanHome report these fields.
        allocateTargetRegisterHeavy(e, false, map->isDirty(t), t, touch, kNoRegister);
    }
    // The map's registers hold their values already.
    std::memset(unwritten_, 0, sizeof unwritten_);
}

// Brings the current allocation to the one the map describes, planting moves, fills and spills
// register by register. With allIds, temporaries still in use are carried as well; without it,
// just ids below 182. A non-null liveSet needs six words, since the highest id tested, 181, falls
// in word 5.
void GenericRegisterManagement::enterRegisterMap(const BlockRegisterMap* map, const uint32_t* liveSet,
                                                 bool allIds)
{
    for (TRegID t = 0; t < kTargetRegisterCount; ++t) {
        // EAX..EDI stay in r24..r31 on both sides of the boundary, so those registers need no
        // matching.
        if (!isAllocatable(t) || isSubjectHomeRegister(t))
            continue;
        const ARegID e = map->occupant[t];
        // A temporary given up since the map was saved has no value to carry.
        const bool empty = allIds ? !isInUse(e) : e >= kFirstTemporary;
        if (!empty) {
            // Read before the allocation below, which is given the map's dirty flag and may alter
            // the mark that tells whether the home is out of date.
            const bool wasDirtyHere = occupant_[t] == e && dirty_[t];
            allocateSpecificTargetRegister(e, true, map->isDirty(t), t, false);
            // The map promises that a clean register matches its home.
            if ((wasDirtyHere || dirty_[t]) && !map->isDirty(t)) {
                // An id with a recorded alias gets no spill here; it just loses its dirty mark.
                if (alias_[e] == kNoRegister)
                    plantSpill(e, t);
                dirty_[t] = 0;
            }
            continue;
        }
        // The map leaves t empty, so its occupant goes home if it is a dirty field, live, and not
        // placed elsewhere by the map. Field 40, for example, is tested in word 1, bit 8. A null
        // liveSet means nothing is written back here.
        const ARegID c = occupant_[t];
        if (c < kFirstTemporary && dirty_[t] && liveSet && ((liveSet[c >> 5] >> (c & 31)) & 1) &&
            !occursInMap(map, c))
            releaseTargetRegister(t, true);
    }
}

// Follows the same walk and the same tests as enterRegisterMap without changing anything. The two
// must be altered together, or a caller could skip code that the entry needs.
bool GenericRegisterManagement::entersRegisterMapWithoutCode(const BlockRegisterMap* map,
                                                             const uint32_t* liveSet, bool allIds) const
{
    for (TRegID t = 0; t < kTargetRegisterCount; ++t) {
        if (!isAllocatable(t) || isSubjectHomeRegister(t))
            continue;
        const ARegID e = map->occupant[t];
        const bool empty = allIds ? !isInUse(e) : e >= kFirstTemporary;
        if (!empty) {
            // A register that is clean here but dirty in the map passes, as that needs no store.
            // The opposite case would need the home brought up to date. Aliases are not consulted,
            // so a dirty aliased id also answers false.
            if (occupant_[t] != e || (dirty_[t] && !map->isDirty(t)))
                return false;
            continue;
        }
        const ARegID c = occupant_[t];
        if (c < kFirstTemporary && dirty_[t] && liveSet && ((liveSet[c >> 5] >> (c & 31)) & 1) &&
            !occursInMap(map, c))
            return false;
    }
    return true;
}

// Copies the id tables up to poolSize_ and the target register tables whole. Class cursors are
// left to the callers; alias tables, pinned marks and liteCursor_ are not captured.
void GenericRegisterManagement::captureState(AllocationState& out) const
{
    out.poolSize = poolSize_;
    std::memcpy(out.cls, class_, poolSize_);
    std::memcpy(out.holder, holder_, poolSize_ * sizeof(TRegID));
    std::memcpy(out.inUse, inUse_, poolSize_);
    std::memcpy(out.occupant, occupant_, sizeof occupant_);
    std::memcpy(out.stamp, stamp_, sizeof stamp_);
    std::memcpy(out.dirty, dirty_, sizeof dirty_);
    std::memcpy(out.extra, extra_, sizeof extra_);
    std::memcpy(out.freeCount, freeCount_, sizeof freeCount_);
    std::memcpy(out.hints, hints_, sizeof hints_);
    out.stampCounter = stampCounter_;
}

void GenericRegisterManagement::restoreState(const AllocationState& in)
{
    // The pool size comes first because it sets the length of the copies below. Entries at or
    // above it keep their present contents.
    poolSize_ = in.poolSize;
    // The limit is raised but not lowered: reset restores just the ids below it, so it must cover
    // each id written here.
    if (poolSize_ > touchedLimit_)
        touchedLimit_ = poolSize_;
    std::memcpy(class_, in.cls, poolSize_);
    std::memcpy(holder_, in.holder, poolSize_ * sizeof(TRegID));
    std::memcpy(inUse_, in.inUse, poolSize_);
    std::memcpy(occupant_, in.occupant, sizeof occupant_);
    std::memcpy(stamp_, in.stamp, sizeof stamp_);
    std::memcpy(dirty_, in.dirty, sizeof dirty_);
    std::memcpy(extra_, in.extra, sizeof extra_);
    std::memcpy(freeCount_, in.freeCount, sizeof freeCount_);
    std::memcpy(hints_, in.hints, sizeof hints_);
    stampCounter_ = in.stampCounter;
    // No result binding of an interrupted node survives the restore; otherwise
    // forEachFieldNewerThanHome would leave out restored dirty fields.
    std::memset(unwritten_, 0, sizeof unwritten_);
}

// There is one checkpoint buffer, so a second call replaces the first. rollback does not alter it
// and can return to the same point repeatedly.
void GenericRegisterManagement::checkpoint()
{
    captureState(checkpoint_);
    for (ClassRecord& r : classes_)
        r.savedCursor = r.cursor;
}

void GenericRegisterManagement::rollback()
{
    restoreState(checkpoint_);
    for (ClassRecord& r : classes_)
        r.cursor = r.savedCursor;
}

void GenericRegisterManagement::saveState(SavedState& out) const
{
    captureState(out.state);
    // Cursors go to the caller's copy rather than to savedCursor, which keeps an outstanding
    // checkpoint intact.
    for (uint32_t i = 0; i < 5; ++i)
        out.cursors[i] = classes_[i].cursor;
}

void GenericRegisterManagement::restoreSavedState(const SavedState& in)
{
    restoreState(in.state);
    for (uint32_t i = 0; i < 5; ++i)
        classes_[i].cursor = in.cursors[i];
}

void GenericRegisterManagement::flushSubjectRegisters()
{
    // Temporaries keep their registers, and so do fields in registers set in groupHeldTargets,
    // which isAllocatable excludes.
    for (TRegID t = 0; t < kTargetRegisterCount; ++t)
        if (occupant_[t] < kFirstTemporary && isAllocatable(t))
            releaseTargetRegister(t, true);
}

void GenericRegisterManagement::refillLoopHeadMap()
{
    const BlockRegisterMap* map = groupBlockCodeState.loopHeadMap;
    if (!map)
        return;
    // An empty map entry fails isInUse, since 2046 is beyond the table. Temporaries still in use
    // are brought back along with the fields.
    for (TRegID t = 1; t < kTargetRegisterCount; ++t)
        if (isAllocatable(t) && isInUse(map->occupant[t]))
            allocateSpecificTargetRegister(map->occupant[t], true, map->isDirty(t), t, true);
}

// Changes just the map, not the allocation state. The general range stops at r23 to keep clear of
// the homes of EAX..EDI.
TRegID GenericRegisterManagement::reserveEntryRegister(BlockRegisterMap* map, uint32_t x) const
{
    const uint32_t bank = getClassBackEndRegType(subjectRegisterClass(x), false);
    TRegID lo, hi;
    if (bank == kBackEndGeneral)
        lo = 0, hi = 23;
    else if (bank == kBackEndFloating)
        lo = 32, hi = 63;
    else
        return kNoRegister;
    for (TRegID t = lo; t <= hi; ++t) {
        // The lowest register free in the map wins. If r3 is taken, r4 is passed over because the
        // allocation mask lacks it, and r5 is tried next.
        if (map->occupant[t] == kNoRegister && isAllocatable(t)) {
            map->occupant[t] = x;
            // Marked dirty so that entering through this map does not require the field's home to
            // be current.
            map->setDirty(t, true);
            return t;
        }
    }
    return kNoRegister;
}

void GenericRegisterManagement::storeAssignedValue(ARegID d, ARegID v)
{
    // v must be in a register, as its holder is used as the source unchecked. The old copy of d is
    // then released without write-back, which would overwrite the new value.
    storeAssignedValueLite(d, v);
    // A register copy of d is out of date now that its home has the new value.
    if (!isSubjectRegister(d) && isMapped(d))
        releaseTargetRegister(holder_[d], false);
}

bool GenericRegisterManagement::canTakeOverRegister(ARegID d, TRegID t) const
{
    if (d >= kAbstractRegisterTableSize || t >= kTargetRegisterCount || !isAllocatable(t))
        return false;
    // Works in both directions: a subject register fits just its own home (id 3 needs r27), and
    // other ids are refused r24..r31 because subjectRegisterHome gives kNoRegister for them.
    if ((isSubjectHomeRegister(t) || isSubjectRegister(d)) && t != subjectRegisterHome(d))
        return false;
    const ClassRecord* record = findClassRecord(class_[d]);
    // The value must span as many registers as are bound at t, and t must be in the bank of d's
    // class.
    return record != nullptr && record->registersPerValueMinus1 == extra_[t] &&
           bankOf(t) == (record->backEndType[0] == kBackEndFloating ? 1u : 0u);
}

bool GenericRegisterManagement::rebindDefinition(ARegID d, ARegID v)
{
    const TRegID t = holderOf(v);
    if (t >= kTargetRegisterCount)
        return false; // nothing to take over: the source must be in a register
    // A value computed in the other bank (an x87 field set from an integer register), or in
    // a register d cannot live in, goes to d's home instead.
    if (!canTakeOverRegister(d, t)) {
        storeAssignedValue(d, v);
        return false;
    }
    // Both directions of the alias link are cut, the reverse entry first because alias_[v] is its
    // index.
    if (alias_[v] != kNoRegister) {
        reverseAlias_[alias_[v]] = kNoRegister;
        alias_[v] = kNoRegister;
    }
    if (isMapped(d))
        releaseTargetRegister(holder_[d], false);
    // Neither release writes back: d's old value is superseded, and v's value stays in t for d to
    // take over without a move.
    releaseTargetRegister(t, false);
    if (groupBlockInProgress() && isTemporary(v))
        releaseAbstractRegister(v);
    // No fill, since t already holds the value; the write flag marks it dirty because d's home is
    // now out of date.
    allocateSpecificTargetRegister(d, false, true, t, true);
    return true;
}

void GenericRegisterManagement::copyRegister(ARegID d, ARegID s)
{
    const TRegID from = holderOf(s), to = holderOf(d);
    if (from >= kTargetRegisterCount || to >= kTargetRegisterCount)
        return; // both must be in registers
    // extra_ counts registers beyond the first, so 0 gives one move and 1 gives two. d must be
    // bound to at least as many registers as s.
    for (TRegID i = 0; i <= extra_[from]; ++i)
        SpillFillSequences::plantMove(*backEnd_, to + i, from + i);
    dirty_[to] = 1;
}

void GenericRegisterManagement::storeConstant(ARegID a, uint32_t value)
{
    // In a general register the constant is loaded in place and the store to the home is put off
    // through the dirty mark.
    if (isMapped(a) && bankOf(holder_[a]) == 0) {
        const TRegID t = holder_[a];
        backEnd_->plantLoadImmediate(t, value);
        dirty_[t] = 1;
        return;
    }
    // A floating register takes no immediate: the field's home gets the constant, and the
    // register's copy is out of date.
    if (isMapped(a))
        releaseTargetRegister(holder_[a], false);
    // Ids from 181 up are stored as 32 bits without consulting registerWidthOf.
    const uint32_t width = a > 180 ? 32 : registerWidthOf(a);
    SpillFillSequences::K_spillConstant(*backEnd_, value, a, uint16_t(width));
}
