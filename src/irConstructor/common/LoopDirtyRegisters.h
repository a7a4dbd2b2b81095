// General registers (EAX..EDI) that a group member may take in, or leave, with a dirty upper
// word: what the block's IR does with each register's value on entry and at its end.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_LOOPDIRTYREGISTERS_H
#define HELIART_IRCONSTRUCTOR_COMMON_LOOPDIRTYREGISTERS_H

#include <cstdint>

class AbstractOperation;
class IRContext;

// Bit r set for EAX..EDI register r when the block's IR lets r enter dirty: every node that
// takes r's read, directly or through arithmetic whose low word depends only on its operands'
// low words, reads just the low word (a 32-bit store's value, a branch's word compare, an
// immediate shift, a crop, a sign extension) or is r's own definition. A read that the builder
// took as clean (an address, a 64-bit compare, a divisor, another register's definition) keeps
// r out, as does a byte or word of r used on its own. A register the block never reads counts.
// 0 when a helper queued for the block's end reads the homes. The block's branch counts as a
// reader of the low word only when `branchComparesWords` (the group's laid-out two-way exit).
//
// With `throughAccess`, a plain load or store may also take the read as its address, as it is
// or plus less than 4 KiB either way, when the block steps the register up by a constant below
// 4 KiB or by a term below 4 GB (loopStepIsBounded) and one such access is at the read itself. Those registers are set in *throughAccess: they may enter dirty only from that
// step, round the member's own loop. The home then stays below 8 GB: the access at the home,
// generated before the step reads it, passes only below 4 GB, and past 4 GB it faults in the
// guard, whose step crops the home; every access near it lands in window 0 or the guard.
uint32_t registersTakingDirt(const IRContext& context, bool branchComparesWords,
                             uint32_t* throughAccess = nullptr);

// In mustGo[r] (bit q for EAX..EDI register q, kFlagStateGoes for the flags and lazy flag
// operands): the definitions besides r's own that take r's value. With `definitionsMayGo` a
// register so taken counts, on condition that all of them go (a group drops the definitions no
// successor reads before the member is generated); without, as registersTakingDirt.
constexpr uint32_t kFlagStateGoes = 0x100;
uint32_t registersTakingDirtIf(const IRContext& context, bool branchComparesWords,
                               bool definitionsMayGo, uint16_t mustGo[8],
                               uint32_t* throughAccess = nullptr);

// Whether reg's final definition is its read plus a constant in [0, 4 KiB), or plus a term
// whose upper word is clear while the registers it is made of (their bits in *termRegisters,
// reg's not among them) come in clean: another register, or one shifted left.
bool loopStepIsBounded(const IRContext& context, uint32_t reg, uint32_t* termRegisters);

// The first generated plain load or store of the block whose address is reg's read itself.
const AbstractOperation* accessAtRead(const IRContext& context, uint32_t reg);

// The registers whose final definition is a plain one that would be cropped: they may be left
// with a dirty upper word instead. 0 when a helper queued for the block's end reads the homes.
uint32_t definitionsLeftDirty(const IRContext& context);

// The registers the block defines as a whole (its final definition of any kind).
uint32_t registersDefined(const IRContext& context);

// The registers a block looping to itself may carry round its loop dirty: both of the above,
// the branch comparing words.
uint32_t registersDirtyRoundLoop(const IRContext& context);

// A member of a group block as the join below sees it: the masks above from its IR, and its
// ways on: to member successors[k], out of the group (kOutOfGroup: a block that expects clean
// homes, a computed exit) or none (kNoWay); a way whose bit is set in coldWays is taken rarely
// against the member's own runs. Of `taken`, those in ownLoopOnly (taken through an access)
// may come in dirty from the member itself alone.
struct DirtyJoinMember {
    static constexpr int32_t kOutOfGroup = -1;
    static constexpr int32_t kNoWay = -2;
    uint8_t taken;
    uint8_t left;
    uint8_t defined;
    uint8_t coldWays;
    int32_t successors[2];
    uint8_t ownLoopOnly;
};

// For each member i: entry[i], the registers that may reach it dirty from another member,
// joined over its incoming edges (an entry from outside the group is clean), and left[i], its
// definitions that keep no crop. A member takes dirty what it can take and either defines or
// sends on dirty along its hot ways only (each to a member that takes it). A definition stays
// uncropped when some way on goes to a member that takes it dirty and, but in a member that
// loops to itself, every hot way does: crops go on cold ways, and on the ways out of a loop. A
// member passes on dirty what it leaves uncropped and what came in dirty and it does not define.
void joinDirtyRegisters(const DirtyJoinMember* members, uint32_t count, uint8_t* entry,
                        uint8_t* left);

// The registers (bit r) of the block being generated whose definitions keep no crop. Set by the
// code generator before the IR modifier sees a group member, 0 for every other block; written
// under the translation lock only.
extern uint32_t dirtyRoundLoopRegisters;

#endif
