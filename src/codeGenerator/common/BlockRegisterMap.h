// The register state at a block boundary: which abstract register each target register holds.
#ifndef HELIART_CODEGENERATOR_COMMON_BLOCKREGISTERMAP_H
#define HELIART_CODEGENERATOR_COMMON_BLOCKREGISTERMAP_H

#include "codeGenerator/common/RegisterIds.h"
#include "irConstructor/common/Tlabel.h"

#include <stdint.h>

class AbstractOperation;
class IRContext;
struct GroupMemberRecord;

struct BlockRegisterMap {
    static constexpr uint32_t kTargetRegisters = 64;

    ARegID occupant[kTargetRegisters]; // 2046 none, 1983 reserved
    uint32_t dirtyMask[2];             // bit t of word t / 32: newer than the occupant's home

    bool isDirty(TRegID t) const { return (dirtyMask[t >> 5] >> (t & 31)) & 1; }
    void setDirty(TRegID t, bool dirty)
    {
        if (dirty)
            dirtyMask[t >> 5] |= 1u << (t & 31);
        else
            dirtyMask[t >> 5] &= ~(1u << (t & 31));
    }
    // Every register free and clean.
    void clear()
    {
        for (uint32_t t = 0; t < kTargetRegisters; ++t)
            occupant[t] = kNoRegister;
        dirtyMask[0] = dirtyMask[1] = 0;
    }

    // ---- the entry maps of a group block's members (GroupEntryMaps.cpp) ----
    // All act on the group block being translated (groupBlockCodeState) and do nothing while
    // it is not generated with register maps.

    // Register state at the group's first member: the subject homes, then its entry map,
    // settled from that state or, with prologue loads, with the reserved registers loaded.
    static void applyAtBlockEntry();
    // Makes d's entry map the current register state, unless it is settled already.
    static void settleEntryMap(GroupMemberRecord* d);
    // Picks at most three subject registers held in fixed registers across the whole group
    // and writes them into the first member's entry map, which it settles.
    static void chooseReservedRegisters();
    // The state member d's code starts from: its settled entry map, or, for a member no
    // branch has reached yet, the first member's, which it then settles.
    static void beginMember(GroupMemberRecord* d);
    // Continues into member d from an exit of the member being generated: enters d's entry map
    // (the loop-head map on a branch back to an established loop head) and branches to it;
    // without `branch` control falls into d, whose code comes next. The allocation state the
    // exit started from is kept for the exit's other paths.
    static void jumpToMember(GroupMemberRecord* d, bool branch = true);
    // A branch back to the member's loop head plants nothing on the way: without register maps
    // while the values held before the loop head are still in their registers, with them while
    // the registers already match the loop head's map.
    static bool loopHeadTakesNoCode();
    // The label a plain branch into d lands on: the loop head on a branch back to an
    // established one (counted as a return), otherwise d's own.
    static Tlabel labelToEnter(GroupMemberRecord* d);
    // Before control leaves the group: every subject register newer than its home is stored,
    // and the exit's code is planted with every register free, so that a call on the way out
    // finds nothing live. endLeaving gives the exit's other paths their allocation back.
    static void beginLeaving();
    static void endLeaving();
    // The state a short cut from the exit being left starts from: the registers as they were
    // before the write-back, all matching their homes now. Without register maps, the current
    // state.
    static void saveLeavingMap(BlockRegisterMap* out);
    // Before member d is ordered: when it branches back into itself, its reads of subject
    // fields it never writes become its entry nodes, loaded once before its loop head.
    static void listLoopEntryNodes(GroupMemberRecord* d, IRContext* context);
    // Before an entry node is generated: a field read there is held in a register of its own,
    // which the loop head records and every branch back to it re-establishes.
    static void holdEntryRead(AbstractOperation* node);
    // True while the member being generated branches back into itself through its two-way
    // exit: its constants are then loaded once before the loop head and held for every round.
    static bool holdsLoopConstants(IRContext* context);
    // The same for member d, generated from `context`.
    static bool loopsWithHeldConstants(const GroupMemberRecord* d, const IRContext* context);
    // After the member's entry nodes: binds the loop-head label here and keeps the state.
    static void establishLoopHead(Tlabel label);
    // Clears what the member being generated left (its loop head).
    static void endMember();
    // At the end of the group's code: lays out the pending stubs, in the order they were made,
    // each leaving the group from the register state recorded with it (GroupBlockExits.cpp).
    static void flushPendingLabels();
    // Without register maps: holds the x87 registers that the group's members use in
    // floating registers of their own (not with `allowed` clear, which the caller leaves so
    // for 80-bit values, nor with a member made before), loads them here, ahead of the first
    // member, and makes each member's entry map name them.
    static void holdX87Registers(bool allowed);
    // Without register maps, before a branch from the group's entry into code made before
    // for member d: the registers that code is entered with, loaded from their homes.
    static void enterCopiedMember(GroupMemberRecord* d);
    // Without register maps: true when a branch into member d needs no code on the way (the
    // x87 registers held are in place, and d is no code made before that holds registers).
    static bool entersPlainly(const GroupMemberRecord* d);
    // True when every x87 register the group holds is in its own register (or none is held).
    static bool heldFieldsInPlace();
    // Groups made since the process started that hold x87 registers.
    static uint64_t heldGroupCount();
    // Registers reserved by group prologues since the process started.
    static uint64_t reservedRegisterCount();
    // Loop heads bound, and branches back to them planted, since the process started.
    static uint64_t loopHeadCount();
    static uint64_t loopHeadReturnCount();
};

#endif
