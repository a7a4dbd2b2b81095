// Exits of a group member. An exit to a member enters the member's entry register map and
// branches to its label, or falls into it when the member's code comes next; an exit that leaves
// the group stores what is newer than its home and is then the basic block's. Without register
// maps every member is entered with the subject registers in their homes and nothing else held,
// and the entry is a plain branch. Exits that cannot be placed where they are taken wait as
// pending stubs, laid out after the members.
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

// The member whose code follows the code of the member being generated: the next one in member
// order that is generated here (a member whose group code exists only has its label bound).
// Null for the last one and outside group blocks.
GroupMemberRecord* nextMember();

// At the block-ending exit of a member to `successor`: when the successor is the next member,
// enters its map as a branch would and plants no branch, and answers true. False (nothing
// planted) otherwise.
bool fallIntoNextMember(BackEnd& backEnd, BasicBlock* successor);

// Before a call queued for the block's end: the helper reads and writes subject state in its
// homes, so in a group generated with register maps every subject register goes home first.
void beforeQueuedHelperCall();

// Before the look-up of a computed successor: compares the target register with the subject
// addresses of the member's recorded computed successors, hottest first, at most `limit` of
// them. A member branches to its label; a block outside the group branches to a pending stub of
// its own. Blocks outside the group are counted and compared only while fewer than
// `maxOutsideCounted` have been, at most 256, and never with successor short cuts on (the switch
// finds them). Plants nothing outside group blocks.
void plantSuccessorCompares(BackEnd& backEnd, TRegID target, uint32_t limit,
                            uint32_t maxOutsideCounted);

// Ahead of the nodes that a computed exit generates only off the way to its hottest successor
// (what that member does not read): compares the target register with that member's address
// and branches to it when the member is entered without code; the compares of the exit then
// skip it. False, with nothing planted, when the hottest successor is not such a member.
bool compareHottestSuccessorEarly(BackEnd& backEnd, TRegID target);

// A pending stub: the exit of the member being generated to `successor` (outside the group),
// taken by a branch to the returned label planted now; the stub leaves from the register state
// in force here. `noShortCut`: the stub leaves through the chained exit, without the jump
// through the block's short-cut cell.
Tlabel addPendingStub(BackEnd& backEnd, BasicBlock* successor, bool noShortCut);
// Records a pending stub whose label exists already, e.g. planted as a branch's target.
void addPendingStubAt(Tlabel label, BasicBlock* successor, bool noShortCut);
uint32_t pendingStubCount();

// After a member's code: while stubs are pending, the stubs are laid out here (behind a branch
// that skips them) once the oldest branch to one of them could otherwise fall out of a
// conditional branch's reach by the end of the next member.
void flushPendingStubsWhenFar(BackEnd& backEnd);

// Drops pending stubs of an attempt that is abandoned.
void discardPendingStubs();

}  // namespace groupBlockExits

#endif
