// What the register manager and the exit generators read of the group block being translated:
// whether one is in progress with inter-block register maps, its members, the registers
// reserved for the whole group, and the loop head of the member being generated.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPBLOCKCODESTATE_H
#define HELIART_CODEGENERATOR_COMMON_GROUPBLOCKCODESTATE_H

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/RegisterIds.h"
#include "irConstructor/common/Tlabel.h"

#include <stdint.h>

struct GroupMemberRecord;

struct GroupBlockCodeState {
    // Set while the members of a group block are generated with register maps (inter-block
    // mapping on, or registers reserved by the prologue loads): a member is entered with its
    // own entry map. While clear, members are generated as basic blocks are and every member
    // is entered with the subject registers in their homes and nothing else held.
    uint8_t inProgress = 0;
    // The members in member order (the first is the hot block), while inProgress is set.
    GroupMemberRecord* const* members = nullptr;
    uint32_t memberCount = 0;
    uint32_t reservedCount = 0; // the reserved-register list (at most three)
    ARegID reserved[3] = {kNoRegister, kNoRegister, kNoRegister};
    // The loop head of the member being generated: the register state at its label, bound
    // after the member's entry nodes. Null while no loop head is established.
    const BlockRegisterMap* loopHeadMap = nullptr;
    BlockRegisterMap loopHead = {};
    Tlabel loopHeadLabel = 0;

    // Without register maps: x87 registers of double precision held in floating registers of
    // their own across the members (each member is entered with them there, newer than their
    // homes), stored home on every way out of the group and around calls into the translator.
    static constexpr uint32_t kMaxHeld = 8;
    uint32_t heldCount = 0;
    ARegID held[kMaxHeld] = {};
    TRegID heldTarget[kMaxHeld] = {};

    // Displacements the member being generated holds in registers of their own (besides the
    // one every block finds set): set before its loop head, so that every way into the member
    // sets them and only its branches back to the loop head pass them by; its accesses at a
    // value plus one of them take the register as the other term of their indexed form.
    static constexpr uint32_t kMaxHeldValues = 2;
    uint32_t heldValueCount = 0;
    int32_t heldValue[kMaxHeldValues] = {};
    TRegID heldValueTarget[kMaxHeldValues] = {};

    bool isReserved(ARegID a) const
    {
        for (uint32_t i = 0; i < reservedCount && i < 3; ++i)
            if (reserved[i] == a)
                return true;
        return false;
    }
    bool loopHeadEstablished() const { return loopHeadMap != nullptr; }
    bool isHeld(ARegID a) const
    {
        for (uint32_t i = 0; i < heldCount && i < kMaxHeld; ++i)
            if (held[i] == a)
                return true;
        return false;
    }
};
extern GroupBlockCodeState groupBlockCodeState;

#endif
