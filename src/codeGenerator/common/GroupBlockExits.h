// Exits of a group member. An exit to a member enters the member's entry register map and
// branches to its label; an exit that leaves the group stores what is newer than its home and
// is then the basic block's. Without register maps every member is entered with the subject
// registers in their homes and nothing else held, and the entry is a plain branch.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPBLOCKEXITS_H
#define HELIART_CODEGENERATOR_COMMON_GROUPBLOCKEXITS_H

#include "codeGenerator/common/RegisterIds.h"
#include "irConstructor/common/Tlabel.h"

#include <stdint.h>

class BackEnd;
class BasicBlock;
struct GroupMemberRecord;

namespace groupBlockExits {

// The record of `successor` when the member being generated has it as a static successor that
// is a member of its group; null otherwise.
GroupMemberRecord* memberFor(const BasicBlock* successor);

// Before a call queued for the block's end: the helper reads and writes subject state in its
// homes, so in a group generated with register maps every subject register goes home first.
void beforeQueuedHelperCall();

// Before the look-up of a computed successor: compares the target register with the subject
// addresses of the member's recorded computed successors, hottest first, at most `limit` of
// them. A member branches to its label; a block outside the group branches to an exit stub of
// its own, laid out by plantComputedExitStubs. Blocks outside the group are counted and compared
// only while fewer than `maxOutsideCounted` have been, at most 256 (their stubs must stay within
// reach of a conditional branch), and never with successor short cuts on (the switch finds
// them). Plants nothing outside group blocks.
void plantSuccessorCompares(BackEnd& backEnd, TRegID target, uint32_t limit,
                            uint32_t maxOutsideCounted);

// After the computed exit: the exit stubs that plantSuccessorCompares branches to, each leaving
// the group for its block. With `fallsThrough` (code continues here) a branch skips them.
void plantComputedExitStubs(BackEnd& backEnd, bool fallsThrough);

}  // namespace groupBlockExits

#endif
