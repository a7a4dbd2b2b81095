// Register manager: construction, reset, the Heavy allocation path, release and the pool of
// abstract registers of group blocks.
#include "codeGenerator/common/GenericRegisterManagement.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/SpillFillSequences.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "irConstructor/Sx86/X86RegisterClasses.h"

#include <cstring>

// Maps abstract registers, the ids of values, to target registers, and plants the fills, spills
// and moves that this takes. The map is kept both ways, in holder_ and occupant_, and the two must
// agree; stamps order registers by last touch, and pins protect those handed out until clearPinned
// or a release. In a group block the Heavy path tries the register already holding the value, then
// a free one, then evicts a victim; outside one it hands over to the Lite path. reset() restores
// the tables from images built in the constructor.
GenericRegisterManagement* genericRegisterManagement = nullptr;
// Written under the translation lock only.
uint64_t groupHeldTargets = 0;

namespace {
const char kSource[] = "src/codeGenerator/common/GenericRegisterManagement";
const char kHeavySignature[] =
    "TRegID GenericRegisterManagement::allocateTargetRegisterHeavy(ARegID, bool, bool, TRegID, bool, TRegID)";
const char kSpecificSignature[] =
    "TRegID GenericRegisterManagement::allocateSpecificTargetRegister(ARegID, bool, bool, TRegID, bool)";

// Width in bits of each FrontEndRegType, and the back-end bank of those with a width (the
// mapping of BackEnd::getBackEndRegType: 0 and 3 general, 1 and 2 floating).
const uint32_t kClassWidth[5] = {32, 64, 0, 64, 0};
const uint32_t kClassBank[5] = {kBackEndGeneral, kBackEndFloating, kNoBackEndRegType, kBackEndGeneral,
                                kNoBackEndRegType};
} // namespace

// The front end's classification; temporaries (from 182 up) are 32-bit here.
uint32_t GenericRegisterManagement::subjectRegisterClass(ARegID a)
{
    return frontEndRegisters::registerClassOf(a);
}

uint32_t GenericRegisterManagement::registerWidthOf(ARegID a)
{
    return a >= 182 ? 32 : frontEndRegisters::registerWidthOf(a);
}

// Target ids fall into ranges: 0 to 31 general, 32 to 63 floating, and from 64 up to kNoRegister a
// home in memory. So 70 gives 3, and is the memory home of abstract register 70 - 64 = 6.
uint32_t GenericRegisterManagement::getTargetRegisterClass(TRegID t)
{
    if (t < 32)
        return 0;
    if (t < 64)
        return 1;
    if (t < kNoRegister)
        return 3;
    return 4;
}

GenericRegisterManagement::GenericRegisterManagement(BackEnd* backEnd) : backEnd_(backEnd)
{
    for (uint32_t c = 0; c < 5; ++c) {
        ClassRecord& r = classes_[c];
        const bool hasWidth = kClassWidth[c] != 0;
        // Id 4 marks a record without a width: findClassRecord never returns it, and reset gives
        // it no cursor.
        r.classId = hasWidth ? c : 4;
        r.widthBits = kClassWidth[c];
        r.backEndType[0] = r.backEndType[1] = kClassBank[c];
        // Every value takes a 64-bit register's worth of ids: two.
        r.idsPerValueMinus1 = hasWidth ? uint8_t(BackEnd::getBackEndRegTypeBits(BackEndRegType(kClassBank[c])) / 32 - 1) : 0;
        r.cursor = r.savedCursor = 0;
        r.registersPerValueMinus1 = 0;
    }
    // The first temporary is aligned to the longest run of ids per value.
    uint32_t longest = 1;
    for (const ClassRecord& r : classes_)
        if (r.idsPerValueMinus1 + 1u > longest)
            longest = r.idsPerValueMinus1 + 1u;
    // Rounds 182 up to a multiple of the longest run. With runs of two ids this is 183 / 2 * 2 =
    // 182, so no id is skipped.
    firstTemporary_ = (182 + longest - 1) / longest * longest;

    for (ARegID a = 0; a < kAbstractRegisterTableSize; ++a) {
        // Subject registers count as in use from the start and are never handed out as
        // temporaries; the ids above them start free, with class 4.
        const bool subject = a < kFirstTemporary;
        initialClass_[a] = uint8_t(subject ? subjectRegisterClass(a) : 4);
        initialHolder_[a] = kNoRegister;
        initialInUse_[a] = subject ? 1 : 0;
    }
    for (TRegID t = 0; t < kTargetRegisterCount; ++t) {
        // A register the allocator may not hand out gets an occupant mark that differs from
        // kNoRegister, so the searches for a free register pass it over.
        const bool reserved = !isAllocatable(t);
        initialOccupant_[t] = reserved ? kReservedTargetMark : kNoRegister;
        initialStamp_[t] = reserved ? kReservedStamp : 0;
    }
    std::memset(&checkpoint_, 0, sizeof checkpoint_);
    poolSize_ = kInitialPoolSize;
    // The reset below has to fill in the whole of class_, holder_ and inUse_, so every id counts
    // as touched this once.
    touchedLimit_ = kAbstractRegisterTableSize;
    reset();
}

void GenericRegisterManagement::resetHints()
{
    // Each bank starts with a single hint, its first register; the empty slots are filled by
    // putBackHint or by the scan in findFreeTargetRegister.
    const TRegID start[2] = {0, 32};
    for (uint32_t bank = 0; bank < 2; ++bank) {
        hints_[bank][0] = start[bank];
        hints_[bank][1] = hints_[bank][2] = hints_[bank][3] = kNoRegister;
    }
}

void GenericRegisterManagement::reset()
{
    // A block touches a few hundred ids of the tables: restoring all of them at every
    // translation and attempt cost more than the rest of register management.
    const uint32_t limit = touchedLimit_;
    poolSize_ = kInitialPoolSize;
    std::memcpy(class_, initialClass_, limit * sizeof class_[0]);
    std::memcpy(holder_, initialHolder_, limit * sizeof holder_[0]);
    std::memcpy(inUse_, initialInUse_, limit * sizeof inUse_[0]);
    // While the copies fit the list, only the listed entries are undone. Beyond that the count
    // stays at kListedCopies + 1, which says that the list is incomplete and the tables must be
    // cleared by range.
    if (copyCount_ <= kListedCopies) {
        for (uint32_t i = 0; i < copyCount_; ++i) {
            alias_[copiedIds_[i]] = kNoRegister;
            reverseAlias_[copiedHomes_[i]] = kNoRegister;
        }
    } else {
        for (ARegID a = 0; a < limit; ++a)
            alias_[a] = kNoRegister;
        for (ARegID a = 0; a < kFirstTemporary; ++a)
            reverseAlias_[a] = kNoRegister;
    }
    copyCount_ = 0;
    touchedLimit_ = kInitialPoolSize;
    std::memcpy(occupant_, initialOccupant_, sizeof occupant_);
    std::memcpy(stamp_, initialStamp_, sizeof stamp_);
    std::memset(dirty_, 0, sizeof dirty_);
    std::memset(extra_, 0, sizeof extra_);
    std::memset(pinned_, 0, sizeof pinned_);
    std::memset(unwritten_, 0, sizeof unwritten_);
    for (ClassRecord& r : classes_)
        if (r.classId != 4)
            r.cursor = firstTemporary_;
    freeCount_[0] = kIntegerScratchCount;
    freeCount_[1] = 31;
    // Must follow the copying of the images and the setting of the free counts, which know nothing
    // of the held registers. Each step drops the lowest set bit: with bits 14 and 16 set, the loop
    // visits register 14, then 16.
    for (uint64_t held = groupHeldTargets & kAllocationMask; held != 0; held &= held - 1) {
        const TRegID t = TRegID(__builtin_ctzll(held));
        occupant_[t] = kReservedTargetMark;
        stamp_[t] = kReservedStamp;
        --freeCount_[bankOf(t)];
    }
    resetHints();
    stampCounter_ = 0;
    liteCursor_ = firstTemporary_;
}

void GenericRegisterManagement::bindSubjectHomes()
{
    // Ids 0 to 7 live in r24 to r31, so id 3 is in r27. The tables are written directly rather
    // than through bindTargetRegister, which leaves the free counts and stamps alone.
    for (ARegID i = 0; i < 8; ++i) {
        holder_[i] = 24 + i;
        inUse_[i] = 1;
        occupant_[24 + i] = i;
        dirty_[24 + i] = 1;
    }
}

// Records that t already holds the subject register x, without planting anything. The caller must
// pass a free, allocatable t and an x that is not mapped yet; anything else is reported as an
// error.
void GenericRegisterManagement::bindFieldAt(ARegID x, TRegID t, bool dirty)
{
    if (x >= kFirstTemporary || !isAllocatable(t) || occupant_[t] != kNoRegister || isMapped(x))
        callerError(kSpecificSignature, __LINE__);
    bindTargetRegister(x, t, false, dirty, true, 0);
    // The register holds the value already: no instruction of a node is still to write it.
    unwritten_[t] = 0;
}

// Ends the protection of the registers handed out so far, so that the victim searches may pick
// them again. Code that still names one of them must be planted before this call.
void GenericRegisterManagement::clearPinned()
{
    std::memset(pinned_, 0, sizeof pinned_);
    std::memset(unwritten_, 0, sizeof unwritten_);
}

bool GenericRegisterManagement::groupBlockInProgress() const
{
    return groupBlockCodeState.inProgress != 0;
}

bool GenericRegisterManagement::isGroupHeld(ARegID x)
{
    return groupBlockCodeState.isHeld(x);
}

bool GenericRegisterManagement::isReservedForGroupBlock(ARegID a) const
{
    return groupBlockInProgress() && groupBlockCodeState.isReserved(a);
}

const GenericRegisterManagement::ClassRecord* GenericRegisterManagement::findClassRecord(uint32_t cls) const
{
    // Class 4 has to match nothing: free ids carry it, and so do the records without a width.
    for (const ClassRecord& r : classes_)
        if (r.classId == cls && cls != 4)
            return &r;
    return nullptr;
}

void GenericRegisterManagement::noTargetRegister(const char* signature, uint32_t line) const
{
    reportNoTargetRegister(ReportState{kSource, signature, line});
    // Reaching this is undefined behaviour, so the report must not return. Callers rely on that
    // and go on without a check of their own.
    __builtin_unreachable();
}

void GenericRegisterManagement::callerError(const char* signature, uint32_t line) const
{
    reportInvalidCodePath(ReportState{kSource, signature, line});
    __builtin_unreachable();
}

uint32_t GenericRegisterManagement::getValueBits(ARegID a, TRegID t) const
{
    // Higher ids are sized by where they sit, not by their class: 64 bits in a register of either
    // bank, 0 otherwise. Id 190 in target register 35 gives 64.
    if (a > 180)
        return getTargetRegisterClass(t) <= 1 ? 64 : 0;
    return registerWidthOf(a);
}

void GenericRegisterManagement::plantFill(ARegID a, TRegID t)
{
    // A copy of a subject register is loaded from that register's home. This is why
    // releaseTargetRegister may drop a copy without spilling it.
    const ARegID home = alias_[a] != kNoRegister ? alias_[a] : a;
    SpillFillSequences::K_fillGeneric(*backEnd_, t, home, uint16_t(getValueBits(home, t)));
}

void GenericRegisterManagement::plantSpill(ARegID a, TRegID t)
{
    SpillFillSequences::K_spillGeneric(*backEnd_, t, a, uint16_t(getValueBits(a, t)));
}

void GenericRegisterManagement::fillTargetRegister(ARegID a, TRegID t)
{
    // Unlike plantFill, this loads from the home of a itself, whatever alias_ says, and changes no
    // table.
    SpillFillSequences::K_fillGeneric(*backEnd_, t, a, uint16_t(getValueBits(a, t)));
}

// ---- binding and release ----

void GenericRegisterManagement::bindTargetRegister(ARegID a, TRegID t, bool fill, bool write, bool touchLRU,
                                                   uint8_t extra)
{
    // The holder is recorded even for a memory home, which occupies no register and so leaves the
    // tables per target register untouched.
    holder_[a] = t;
    noteTouched(a);
    if (t >= kTargetRegisterCount)
        return; // a memory home
    dirty_[t] = 0;
    extra_[t] = extra;
    occupant_[t] = a;
    // A value may span the registers t to t + extra. The followers get the reserved mark, so that
    // no search takes them as free or as a value of their own; only t names the owner, and
    // releasing t frees the run.
    for (TRegID i = t; i <= t + extra; ++i) {
        if (i != t) {
            occupant_[i] = kReservedTargetMark;
            stamp_[i] = kReservedStamp;
        }
        // The test keeps an unsigned count from wrapping round below zero.
        if (freeCount_[bankOf(i)])
            --freeCount_[bankOf(i)];
        if (touchLRU)
            stamp_[i] = ++stampCounter_;
    }
    if (fill)
        plantFill(a, t);
    dirty_[t] = write;
    // Written but not filled means that the register holds nothing valid until the node's own
    // instruction has run.
    unwritten_[t] = write && !fill;
    stamp_[t] = ++stampCounter_;
}

// A floating register freed is not handed out again at once: the next ones of the bank come
// first, so that operations in a row seldom overwrite what the row read (SharedNaNTest).
void GenericRegisterManagement::putBackHint(TRegID t)
{
    if (bankOf(t) == 1)
        return;
    TRegID* hints = hints_[bankOf(t)];
    // The freed register takes the first slot that is empty or whose register has been handed out
    // since. If all four hints are still good it is not noted, and a later scan finds it.
    for (uint32_t i = 0; i < 4; ++i) {
        if (hints[i] == kNoRegister || occupant_[hints[i]] != kNoRegister) {
            hints[i] = t;
            return;
        }
    }
}

// Breaks the link between t and its value, spilling first if asked. With writeBack false a dirty
// value is lost, so the caller must know that it is dead or has been moved.
void GenericRegisterManagement::releaseTargetRegister(TRegID t, bool writeBack)
{
    if (isSubjectHomeRegister(t))
        return; // EAX..EDI never leave r24..r31
    if (t >= kTargetRegisterCount) {
        // A memory home needs no code: the value is there already, and only the mapping goes.
        if (t < kNoRegister)
            holder_[t - 64] = kNoRegister;
        return;
    }
    const ARegID a = occupant_[t];
    // Reserved registers and free ones have nothing to give back.
    if (!isAllocatable(t) || a == kNoRegister || a >= kAbstractRegisterTableSize) {
        pinned_[t] = 0;
        return;
    }
    // Clean values match their home, and copies can be filled again from the subject register they
    // were taken from, so neither needs a store.
    if (writeBack && dirty_[t] && alias_[a] == kNoRegister)
        plantSpill(a, t);
    holder_[a] = kNoRegister;
    // The whole run is freed, which needs extra_[t] as bindTargetRegister left it; it is cleared
    // only after the loop.
    for (TRegID i = t; i <= t + extra_[t]; ++i) {
        occupant_[i] = kNoRegister;
        dirty_[i] = 0;
        ++freeCount_[bankOf(i)];
    }
    extra_[t] = 0;
    // Comes after the occupants are cleared, because putBackHint tells a stale hint by its
    // occupant.
    putBackHint(t);
    pinned_[t] = 0;
    unwritten_[t] = 0;
}

TRegID GenericRegisterManagement::findFreeTargetRegister(TRegID* hints, TRegID lo, TRegID hi, uint8_t extra,
                                                         TRegID avoid)
{
    // A run has to start at a multiple of its length: a value over two registers can start at 34
    // but not at 35.
    const uint32_t n = extra + 1u;
    auto runIsFree = [&](TRegID h) {
        for (TRegID i = h; i <= h + extra; ++i)
            if (i > hi || occupant_[i] != kNoRegister)
                return false;
        return true;
    };
    for (uint32_t i = 0; i < 4; ++i) {
        const TRegID h = hints[i];
        if (h == kNoRegister || h % n != 0 || h < lo || h > hi || !runIsFree(h))
            continue;
        // The hint used moves past the run just taken, or back to the start of the bank: in 32 to
        // 63, taking 63 leaves 32 as the hint. Successive requests thus walk through the bank.
        hints[i] = h + n > hi ? lo : h + n;
        return h;
    }
    // No hint served, so a single scan finds the answer and rebuilds the hints: the first free run
    // is the result, and up to four free registers above it become hints. If there is no such run,
    // all hints stay empty and kNoRegister is returned.
    for (uint32_t i = 0; i < 4; ++i)
        hints[i] = kNoRegister;
    TRegID found = kNoRegister;
    uint32_t hinted = 0;
    for (TRegID t = lo; t <= hi && hinted < 4; ++t) {
        if (occupant_[t] != kNoRegister || t == avoid)
            continue;
        if (found == kNoRegister) {
            if (t % n == 0 && runIsFree(t))
                found = t;
            continue;
        }
        hints[hinted++] = t;
    }
    return found;
}

int32_t GenericRegisterManagement::spillPolicy()
{
    return static_cast<int32_t>(SPILL_POLICY);
}

TRegID GenericRegisterManagement::leastRecentlyUsedVictim(TRegID lo, TRegID hi, bool excludeReserved) const
{
    // Every touch takes the next value of one counter, so the smallest stamp marks the register
    // left alone the longest: of stamps 12, 7 and 9, the one with 7 goes. If nothing qualifies the
    // result is kNoRegister.
    TRegID best = kNoRegister;
    for (TRegID t = lo; t <= hi && t < kTargetRegisterCount; ++t) {
        if (!isAllocatable(t) || isSubjectHomeRegister(t) || occupant_[t] == kNoRegister)
            continue;
        if (occupant_[t] >= kAbstractRegisterTableSize)
            continue; // the continuation of another value
        if (pinned_[t])
            continue; // handed out for the node being generated: its code names this register
        if (excludeReserved &&
            (isReservedForGroupBlock(occupant_[t]) || groupBlockCodeState.isHeld(occupant_[t])))
            continue;
        if (best == kNoRegister || stamp_[t] < stamp_[best])
            best = t; // the first of equal stamps stays: lower number on a tie
    }
    return best;
}

TRegID GenericRegisterManagement::selectFurthestUseVictim(TRegID lo, TRegID hi)
{
    // Starts with every register that may be evicted and walks the coming nodes in output order,
    // striking out the holders of the values they read. What survives longest is needed furthest
    // ahead, or not at all.
    TRegID candidates[kTargetRegisterCount];
    uint32_t count = 0;
    for (TRegID t = lo; t <= hi && t < kTargetRegisterCount; ++t) {
        if (!isAllocatable(t) || isSubjectHomeRegister(t) || pinned_[t])
            continue;
        const ARegID a = occupant_[t];
        if (a == kNoRegister || a >= kAbstractRegisterTableSize || isReservedForGroupBlock(a))
            continue;
        candidates[count++] = t;
    }
    auto removeHolderOf = [&](ARegID a) {
        // The last candidate is never struck out, so a list that was not empty always yields a
        // victim.
        if (a >= kAbstractRegisterTableSize || !inUse_[a] || count <= 1)
            return;
        for (uint32_t i = 0; i < count; ++i) {
            if (candidates[i] != holder_[a])
                continue;
            // Closing the gap keeps the list in ascending order, so that among several survivors
            // the lowest register is chosen.
            for (uint32_t j = i + 1; j < count; ++j)
                candidates[j - 1] = candidates[j];
            --count;
            return;
        }
    };
    auto removeOperandsOf = [&](AbstractOperation* node) {
        for (uint32_t i = 0; i < node->operandCount && i < 4; ++i) {
            AbstractOperation* op = node->operands[i];
            if (!op)
                continue;
            if (TraversalRecord* r = recordOf(op))
                removeHolderOf(r->resultReg);
            // With this switch on, a register read also counts as a use of the subject register it
            // names, not just of the temporary holding its result.
            if (INTER_BLOCK_REG_MAPPING && op->hasFlag(NodeFlag::RegisterRead))
                removeHolderOf(op->registerId);
        }
    };
    TraversalOrdering* ordering = traversalOrdering;
    if (ordering && ordering->output.current) {
        AbstractOperation* current = ordering->output.current->node;
        // The current node's own result goes first, since its code is being planted now.
        if (TraversalRecord* r = recordOf(current))
            if (r->resultReg != kNoRegister)
                removeHolderOf(r->resultReg);
        if (INTER_BLOCK_REG_MAPPING && current->hasFlag(NodeFlag::RegisterRead))
            removeHolderOf(current->registerId);
        for (OutputList::Entry* e = ordering->output.current; e && count > 1; e = ordering->output.after(e)) {
            removeOperandsOf(e->node);
            // A register definition links further nodes through link; their operands are uses at
            // this point of the order as well.
            if (e->node->hasFlag(NodeFlag::RegisterDefinition))
                for (AbstractOperation* chained = e->node->link; chained && count > 1; chained = chained->link)
                    removeOperandsOf(chained);
        }
    }
    return count ? candidates[0] : kNoRegister;
}

// ---- the Heavy path ----

TRegID GenericRegisterManagement::takeHoldingRegister(ARegID a, bool write, TRegID avoid)
{
    // Returns the register that already holds a, marked as just used and pinned, or kNoRegister if
    // the caller must bind one.
    if (!inUse_[a] || holder_[a] == kNoRegister)
        return kNoRegister;
    const TRegID t = holder_[a];
    if (t != avoid && t < kTargetRegisterCount) {
        if (write)
            dirty_[t] = 1;
        stamp_[t] = ++stampCounter_;
        pinned_[t] = 1;
        return t;
    }
    // The value sits in memory or in the very register to avoid. It is let go, with a spill if
    // dirty, so that the caller can bind it elsewhere and fill it from its home.
    releaseTargetRegister(t, true);
    return kNoRegister;
}

// Within a group block the register returned is pinned, so a second allocation for the same node
// does not evict it through the victim searches. If a already sits in a usable register, that one
// is returned and fill has no effect, as the value is there.
TRegID GenericRegisterManagement::allocateTargetRegisterHeavy(ARegID a, bool fill, bool write, TRegID wanted,
                                                              bool touchLRU, TRegID avoid)
{
    if (!groupBlockInProgress())
        return allocateTargetRegisterLite(a, fill, write, wanted, touchLRU, avoid);
    if (a >= kAbstractRegisterTableSize)
        noTargetRegister(kHeavySignature, __LINE__);
    if (wanted != kNoRegister)
        return allocateSpecificTargetRegister(a, fill, write, wanted, touchLRU);
    const TRegID held = takeHoldingRegister(a, write, avoid);
    if (held != kNoRegister)
        return held;
    const ClassRecord* record = findClassRecord(class_[a]);
    TRegID lo = 0, hi = 0;
    uint32_t bank = 2;
    if (record && record->backEndType[0] == kBackEndGeneral) {
        // The general range stops at 23 because r24 to r31 are the fixed homes of the x86
        // registers. Bank 2 stands for no bank and skips both the free search and the victim
        // search.
        lo = 0, hi = 23, bank = 0;
    } else if (record && record->backEndType[0] == kBackEndFloating) {
        lo = 32, hi = 63, bank = 1;
    }
    const uint8_t extra = record ? record->registersPerValueMinus1 : 0;
    if (bank < 2 && freeCount_[bank] != 0) {
        const TRegID t = findFreeTargetRegister(hints_[bank], lo, hi, extra, avoid);
        if (t != kNoRegister) {
            bindTargetRegister(a, t, fill, write, touchLRU, extra);
            pinned_[t] = 1;
            return t;
        }
    }
    TRegID victim = kNoRegister;
    // A positive policy looks ahead in the output order for the victim; otherwise the stamps
    // decide, leaving out ids that the group block reserves or holds.
    if (bank < 2)
        victim = spillPolicy() > 0 ? selectFurthestUseVictim(lo, hi)
                                   : leastRecentlyUsedVictim(lo, hi, true);
    // Even the searches found nothing, so the attempt is marked as failed, and any register is
    // taken just to keep generation going.
    if (victim == kNoRegister)
        victim = failTargetRegisterAllocation(lo, hi);
    if (victim == kNoRegister)
        noTargetRegister(kHeavySignature, __LINE__);
    // The release must come first: it finds the old value through occupant_, which the binding
    // overwrites.
    releaseTargetRegister(victim, true);
    bindTargetRegister(a, victim, fill, write, touchLRU, extra);
    pinned_[victim] = 1;
    return victim;
}

TRegID GenericRegisterManagement::allocateResultRegister(ARegID a, TRegID wanted, TRegID avoid)
{
    // No fill, because the node's code produces the value. Asking for a write marks the register
    // dirty, so a later eviction stores the result.
    return allocateTargetRegisterHeavy(a, false, true, wanted, true, avoid);
}

TRegID GenericRegisterManagement::allocateSpecificTargetRegister(ARegID a, bool fill, bool write, TRegID wanted,
                                                                 bool touchLRU)
{
    // Only registers that the allocator may hand out can be asked for; r24..r31 hold their
    // own x86 register for good.
    if (a >= kAbstractRegisterTableSize || !isAllocatable(wanted))
        callerError(kSpecificSignature, __LINE__);
    // The fixed pairs cannot be split: r27 accepts id 3 alone, and id 3 accepts only r27.
    if ((isSubjectHomeRegister(wanted) || isSubjectRegister(a)) && wanted != subjectRegisterHome(a))
        callerError(kSpecificSignature, __LINE__);
    const ClassRecord* record = findClassRecord(class_[a]);
    if (!record || bankOf(wanted) != (record->backEndType[0] == kBackEndFloating ? 1u : 0u))
        callerError(kSpecificSignature, __LINE__);
    const uint8_t extra = record->registersPerValueMinus1;

    // The value is in place already, so nothing is planted, even if a fill was asked for.
    if (occupant_[wanted] == a) {
        if (write)
            dirty_[wanted] = 1;
        stamp_[wanted] = ++stampCounter_;
        pinned_[wanted] = 1;
        return wanted;
    }
    // Whatever wanted holds goes home first, so that the value can move in.
    if (occupant_[wanted] != kNoRegister)
        releaseTargetRegister(wanted, true);
    // releaseTargetRegister leaves reserved registers and fixed homes as they are, so an occupant
    // that is still there means wanted cannot be had.
    if (occupant_[wanted] != kNoRegister)
        callerError(kSpecificSignature, __LINE__);

    const TRegID cur = inUse_[a] ? holder_[a] : kNoRegister;
    // The value is in no target register: it has a memory home, whose mapping is dropped, or no
    // holder at all. A fill then loads it from its home.
    if (cur >= kTargetRegisterCount) {
        if (cur != kNoRegister)
            releaseTargetRegister(cur, false);
        bindTargetRegister(a, wanted, fill, write, touchLRU, extra);
    } else if (bankOf(cur) == bankOf(wanted)) {
        const bool wasDirty = dirty_[cur] != 0;
        // The move is needed whenever the value lives: an unfilled request that only writes
        // could skip it, but a dirty value must not be lost.
        if (fill || wasDirty)
            for (TRegID i = 0; i <= extra; ++i)
                SpillFillSequences::plantMove(*backEnd_, wanted + i, cur + i);
        // Released without a spill, since the value now lives in wanted; its dirty state is passed
        // on to the new binding instead of being stored.
        releaseTargetRegister(cur, false);
        bindTargetRegister(a, wanted, false, wasDirty || write, touchLRU, extra);
        // The binding was told not to fill, and would take the register as unwritten even though
        // the move has just put the value there.
        unwritten_[wanted] = write && !fill && !wasDirty;
    } else {
        // Between the banks no move is planted; the value goes through its home, stored here if
        // dirty and loaded again by the binding if fill is set.
        releaseTargetRegister(cur, true);
        bindTargetRegister(a, wanted, fill, write, touchLRU, extra);
    }
    pinned_[wanted] = 1;
    return wanted;
}

// ---- abstract registers ----

bool GenericRegisterManagement::growPool()
{
    // Refuses to grow past the tables, which have a fixed size. Noting the last new id makes the
    // next reset restore the grown part too.
    if (poolSize_ + kPoolGrowth > kAbstractRegisterTableSize)
        return false;
    for (ARegID a = poolSize_; a < poolSize_ + kPoolGrowth; ++a) {
        class_[a] = 4;
        holder_[a] = kNoRegister;
        inUse_[a] = 0;
    }
    poolSize_ += kPoolGrowth;
    noteTouched(poolSize_ - 1);
    return true;
}

// A group member that needs more registers at once than its group leaves it: the attempt is
// recorded as failed (the group is tried again with fewer members, or given up), and one
// register is taken from its holder anyway so that generation can run to its end; the code is
// thrown away.
TRegID GenericRegisterManagement::failTargetRegisterAllocation(TRegID lo, TRegID hi)
{
    // With no controller record there is no group attempt to mark as failed, so the caller reports
    // the error instead.
    if (genControllerRecord == nullptr)
        return kNoRegister;
    // Only the first failure is kept; those that follow from carrying on must not hide it.
    if (genControllerRecord->failureCode == 0) {
        genControllerRecord->failureCode =
            makeFailureCode(kRegisterPoolFailureCategory, kTargetRegistersFailureType);
        genControllerRecord->failingMemberIndex = -1;
    }
    // Takes the first register in range that holds a value, ignoring pins and group reservations,
    // which is acceptable only because the code is not kept.
    for (TRegID t = lo; t <= hi && t < kTargetRegisterCount; ++t)
        if (isAllocatable(t) && !isSubjectHomeRegister(t) && occupant_[t] < kAbstractRegisterTableSize)
            return t;
    return kNoRegister;
}

ARegID GenericRegisterManagement::failAbstractRegisterAllocation(FrontEndRegType c, uint32_t category,
                                                                 uint32_t type)
{
    if (genControllerRecord && genControllerRecord->failureCode == 0) {
        genControllerRecord->failureCode = makeFailureCode(category, type);
        genControllerRecord->failingMemberIndex = -1;
    }
    // The block is thrown away; keep handing out one valid id so that generation can finish
    // without touching ids outside the tables.
    if (!inUse_[firstTemporary_]) {
        inUse_[firstTemporary_] = inUse_[firstTemporary_ + 1] = 1;
        class_[firstTemporary_] = uint8_t(c);
    }
    // Every later failure gets this same id, so several values may share it, and its class stays
    // that of the first request.
    return firstTemporary_;
}

ARegID GenericRegisterManagement::allocateAbstractRegisterInPool(FrontEndRegType c)
{
    if (!groupBlockInProgress())
        return allocateAbstractRegisterLite(c);
    ClassRecord* record = const_cast<ClassRecord*>(findClassRecord(c));
    if (!record)
        noTargetRegister(kHeavySignature, __LINE__);
    const uint32_t n = record->idsPerValueMinus1;
    // The cursor points at a free run of ids for this class, so no search is needed here; the work
    // is done below, when the cursors are moved on.
    const ARegID a = record->cursor;
    while (a + n >= poolSize_)
        if (!growPool())
            return failAbstractRegisterAllocation(c, kRegisterPoolFailureCategory, kRegisterPoolFailureType);
    for (ARegID i = a; i <= a + n; ++i)
        inUse_[i] = 1;
    class_[a] = uint8_t(c);
    // Every cursor whose run overlaps the ids just taken moves on to the next free run.
    for (ClassRecord& r : classes_) {
        if (r.classId == 4)
            continue;
        const uint32_t run = r.idsPerValueMinus1 + 1u;
        auto runFree = [&](ARegID at) {
            for (ARegID i = at; i < at + run; ++i)
                if (i >= poolSize_ || inUse_[i])
                    return false;
            return true;
        };
        // Cursors whose run misses the ids taken stay put. After taking 182 and 183, a cursor at
        // 182 overlaps and moves to 184, while one already at 184 is left alone.
        if (r.cursor + run <= a || r.cursor > a + n)
            continue;
        ARegID at = r.cursor;
        while (!runFree(at)) {
            // Steps of a whole run keep the cursor on the alignment that firstTemporary_ gave it.
            at += run;
            if (at + run > poolSize_ && !growPool()) {
                at = poolSize_; // the next request fails cleanly
                break;
            }
        }
        r.cursor = at;
    }
    return a;
}

TRegID GenericRegisterManagement::allocateAbstractRegister(FrontEndRegType c)
{
    const ARegID a = allocateAbstractRegisterInPool(c);
    // Neither filled nor marked as written, since a new id has no value yet. The caller gets the
    // target register and can find the id through getAbstractRegister.
    return allocateTargetRegisterHeavy(a, false, false, kNoRegister, true, kNoRegister);
}

void GenericRegisterManagement::releaseAbstractRegister(ARegID a)
{
    if (a >= kAbstractRegisterTableSize)
        return;
    // The value is dead, so it is dropped without a spill, dirty or not.
    if (inUse_[a] && holder_[a] != kNoRegister)
        releaseTargetRegister(holder_[a], false);
    // Both directions go together; a link left in alias_ would make the next user of this id fill
    // from the old subject register.
    if (alias_[a] != kNoRegister) {
        reverseAlias_[alias_[a]] = kNoRegister;
        alias_[a] = kNoRegister;
    }
    // Ids are given back only in a group block, and only temporaries: subject registers stay in
    // use for good.
    if (!groupBlockInProgress() || !isTemporary(a) || !inUse_[a])
        return;
    const ClassRecord* own = findClassRecord(class_[a]);
    const uint32_t n = own ? own->idsPerValueMinus1 : 0;
    for (ARegID i = a; i <= a + n && i < kAbstractRegisterTableSize; ++i)
        inUse_[i] = 0;
    // Cursors beyond the freed ids move back to them, so that low ids are used again before the
    // pool grows: freeing 184 and 185 brings a cursor at 190 back to 184. A class that needs a
    // longer run than was freed keeps its cursor.
    for (ClassRecord& r : classes_)
        if (r.classId != 4 && r.idsPerValueMinus1 <= n && r.cursor > a)
            r.cursor = a;
    class_[a] = 4;
}

ARegID GenericRegisterManagement::getAbstractRegister(TRegID t)
{
    // The inverse of holderOf, for memory homes too. For a reserved register, or the later part of
    // a run, it gives the reserved mark rather than an id.
    if (t >= kTargetRegisterCount && t < kNoRegister)
        return t - 64;
    return t < kTargetRegisterCount ? occupant_[t] : kNoRegister;
}

// ---- touches and aliases ----

void GenericRegisterManagement::touchDefinedRegister(ARegID a)
{
    // Gives a mapped register the same marks as an allocation for writing: newest stamp, dirty and
    // pinned. generateSingleResult relies on this when a result goes straight into a subject
    // register. Values in memory are left alone.
    const TRegID t = holderOf(a);
    if (t >= kTargetRegisterCount)
        return;
    stamp_[t] = ++stampCounter_;
    dirty_[t] = 1;
    pinned_[t] = 1;
}

void GenericRegisterManagement::touchRegisterSpan(ARegID a)
{
    const TRegID t = holderOf(a);
    if (t >= kTargetRegisterCount)
        return;
    // Refreshes only the stamps, over the whole run, so the value counts as recently used without
    // becoming dirty or pinned.
    for (TRegID i = t; i <= t + extra_[t]; ++i)
        stamp_[i] = ++stampCounter_;
}

void GenericRegisterManagement::recordRegisterCopy(ARegID r, ARegID a)
{
    if (r >= kFirstTemporary || a >= kAbstractRegisterTableSize)
        return;
    // From now on a is filled from the home of r and is never spilled itself. That holds only
    // while the home of r keeps this value; forgetRegisterCopy ends the link.
    alias_[a] = r;
    noteTouched(a);
    reverseAlias_[r] = a;
    if (copyCount_ < kListedCopies) {
        copiedIds_[copyCount_] = a;
        copiedHomes_[copyCount_] = r;
    }
    if (copyCount_ <= kListedCopies)
        ++copyCount_;
}

void GenericRegisterManagement::forgetRegisterCopy(ARegID r)
{
    if (r >= kFirstTemporary)
        return;
    // Once both directions are cleared, the former copy stands for itself: it is spilled when
    // dirty and filled from its own home. A register without a copy passes through unchanged.
    const ARegID a = reverseAlias_[r];
    reverseAlias_[r] = kNoRegister;
    if (a != kNoRegister)
        alias_[a] = kNoRegister;
}
