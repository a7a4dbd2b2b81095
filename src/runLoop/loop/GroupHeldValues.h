// Displacements a group member that loops on itself holds in registers of its own: set once
// before its loop head, so that every round's accesses at a value plus one of them take the
// register as the other term of their indexed form instead of an add. Chosen from what the
// member's IR adds to values most often.
#ifndef HELIART_RUNLOOP_LOOP_GROUPHELDVALUES_H
#define HELIART_RUNLOOP_LOOP_GROUPHELDVALUES_H

#include <stdint.h>

class IRContext;
struct GroupMemberRecord;

namespace groupHeldValues {
// The registers that hold them, in the order values take them: callee-saved, so that calls
// into the translator keep them, and touched by no glue that a member continues after.
constexpr uint32_t kTargets[] = {19, 18};

// Before member d is generated from `context`: picks the displacements its subject accesses
// add to a value most often, none under
// `allowed` false, nor unless the member sets loop constants before a loop head, where the
// code generator sets these too; takes their registers out of the allocation pool for the
// member's code.
void choose(const GroupMemberRecord& d, const IRContext& context, bool allowed);
// After the member's code: the registers go back to the pool.
void release();
// Members made since the process started that hold values (attempts given up included).
uint64_t memberCount();
} // namespace groupHeldValues

#endif
