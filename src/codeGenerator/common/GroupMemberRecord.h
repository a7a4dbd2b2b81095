// The record of one block in a group block being gathered and translated: a member (its code is
// part of the group) or an exit (control leaves the group there). Translation control fills the
// records; the code generator reads the successors and labels of the member it generates.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPMEMBERRECORD_H
#define HELIART_CODEGENERATOR_COMMON_GROUPMEMBERRECORD_H

#include "codeGenerator/common/BlockRegisterMap.h"
#include "irConstructor/common/Tlabel.h"

#include <stdint.h>
#include <string.h>

class BasicBlock;
struct GroupMemberRecord;

// One entry of a member's list of computed successors.
struct GroupSuccessorLink {
    GroupMemberRecord* record;
    GroupSuccessorLink* next;
};

// A link through which a record sits on its successor's predecessor list.
struct GroupPredecessorLink {
    GroupPredecessorLink* next;
    GroupMemberRecord* record;
};

struct GroupMemberRecord {
    static_assert(sizeof(ARegID) == sizeof(uint32_t), "a map occupant is one word of the record");
    static constexpr uint32_t kRegisterMapEntries = 64;
    static constexpr uint32_t kNoTargetRegister = 2046;
    static constexpr uint32_t kBitmapWords = 6;
    // Register ids 0 to 181: words 0 to 4 whole and the low 22 bits of word 5.
    static constexpr uint32_t kLastWordMask = 0x003fffff;

    // Flag bits.
    static constexpr uint32_t kCopiedHigh = 0x80000000;    // set together with kCopied
    static constexpr uint32_t kMember = 0x40000000;
    static constexpr uint32_t kExit = 0x20000000;          // also a member with computed successors
    static constexpr uint32_t kCopied = 0x10000000;        // the block already had group code
    static constexpr uint32_t kFirstFallsInto = 0x08000000;
    static constexpr uint32_t kQueuedCall = 0x04000000;    // no part in liveness propagation
    static constexpr uint32_t kEntrySettled = 0x02000000;  // the entry register map is final

    GroupMemberRecord* worklistLink;
    GroupSuccessorLink* computedSuccessors;
    BasicBlock* block;
    uint64_t reservedWord;
    GroupMemberRecord* firstSuccessor;
    GroupMemberRecord* secondSuccessor;
    uint32_t registerMap[kRegisterMapEntries];
    uint32_t registerMapWords[2];
    uint32_t liveIn[kBitmapWords];
    GroupPredecessorLink* predecessors;
    GroupPredecessorLink predecessorLinks[2];
    Tlabel label;
    uint32_t use[kBitmapWords];
    uint32_t definition[kBitmapWords];
    uint32_t flags;
    GroupMemberRecord* fallInto;
    // EAX..EDI (bit r) with a dirty upper word: those the member's code may take in (from its
    // IR when gathered), those whose final definition may go uncropped, those it defines, and
    // those that may be dirty on entry from another member (the group's plan).
    uint8_t dirtyTaken;
    uint8_t dirtyLeft;
    uint8_t defined;
    uint8_t dirtyEntry;
    // Per register taken dirty: the definitions that must be dead for it (registersTakingDirtIf).
    uint16_t dirtyTakenIf[8];
    // Of dirtyTaken: those taken through an access, which only the member's own loop may bring
    // in dirty (every other way crops them).
    uint8_t dirtyOwnLoop;

    bool isMember() const { return (flags & kMember) != 0; }
    bool isExit() const { return (flags & kExit) != 0; }
    bool isCopied() const { return (flags & kCopied) != 0; }
    bool isSettled() const { return (flags & kEntrySettled) != 0; }

    // The entry register map: every jump into the member establishes it. It is kept as the
    // code-information record keeps it, the 64 occupants and then the two dirty-mask words.
    void loadEntryMap(BlockRegisterMap* out) const
    {
        memcpy(out->occupant, registerMap, sizeof out->occupant);
        memcpy(out->dirtyMask, registerMapWords, sizeof out->dirtyMask);
    }
    // True when the entry map holds nothing beyond EAX to EDI in r24 to r31: the state in
    // which the dispatcher enters any translated code.
    bool hasPlainEntryMap() const
    {
        for (uint32_t t = 0; t < kRegisterMapEntries; ++t)
            if ((t < 24 || t > 31) && registerMap[t] < 182)
                return false;
        return true;
    }
    void storeEntryMap(const BlockRegisterMap& map)
    {
        memcpy(registerMap, map.occupant, sizeof registerMap);
        memcpy(registerMapWords, map.dirtyMask, sizeof registerMapWords);
    }
};

// The record of the member whose code is being generated, or null outside group blocks.
extern GroupMemberRecord* currentGroupMember;

#endif
