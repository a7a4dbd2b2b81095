// EAX..EDI values that go from one group member into another with a dirty upper word: the
// group's plan of where each register may enter dirty, and the crops on the ways where it may
// not (into a member that needs it clean, and out of the group, whose blocks assume clean homes).
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPDIRTYREGISTERS_H
#define HELIART_CODEGENERATOR_COMMON_GROUPDIRTYREGISTERS_H

#include <stdint.h>

class AbstractOperation;
class BackEnd;
class IRContext;
class NodeList;
struct GroupMemberRecord;
namespace groupBoundedSums {
struct BoundedSum;
}

namespace groupDirtyRegisters {

// Whether registers may be carried dirty at all: the registers are kept clean everywhere else.
bool inUse();
// Whether an access's address may take a dirty register (round the member's own loop): the
// guard must be there to catch the access past 4 GB, and registers kept in their homes.
bool accessesMayTakeDirt();

// At the member's label, its IR built: what the plan lets in dirty but this IR cannot take is
// cropped here, on every way in.
void beginMember(BackEnd& backEnd, GroupMemberRecord* member, const IRContext& context);

// Before the member's IR is modified: the definitions that keep no crop. The definitions in
// `firstSunk` or `secondSunk` (generated on one arm alone) count as not made.
uint32_t beginDefinitions(IRContext& context, const NodeList& firstSunk,
                          const NodeList& secondSunk);

// The member's loop counter compared against its bound, or null. With `wide`, only when the
// branch may compare it over 64 bits now (a signed register bound extended before the loop).
const groupBoundedSums::BoundedSum* boundedSum(bool wide);
// Before the loop head: the signed bound's home sign-extended (false when there is none).
bool extendBoundBeforeLoop(BackEnd& backEnd);
// The registers whose definitions keep no crop because their loop's access bounds them (a
// part of what beginDefinitions gave), and for register r that access at the home: it must be
// generated before the step reads the home.
uint32_t boundedRoundLoop();
AbstractOperation* boundingAccess(uint32_t r);
// The step of `mask` was not ordered after its access: the member's loop takes the registers
// clean (its way back crops them).
void refuseRoundLoop(uint32_t mask);

// The registers to crop on the way from the current member to `to`: a member of the group,
// the current one (its loop), or null for a way out of the group.
uint32_t cropsToward(const GroupMemberRecord* to);
// The crops before an exit whose ways lead to `first` and `second` (null: out of the group).
uint32_t cropsBeforeExit(const GroupMemberRecord* first, const GroupMemberRecord* second);

// clrldi of each home in `mask`: EAX..EDI never leave their homes.
void plantCrops(BackEnd& backEnd, uint32_t mask);

// Past the member: nothing is dirty.
void endMember();

}  // namespace groupDirtyRegisters

#endif
