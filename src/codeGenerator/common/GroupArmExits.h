// The two-way exit of a group member: which successor is laid out inline, which is reached by
// the conditional branch, and where each arm's sunk definitions are generated. The ordered
// driver's arm exit generator.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPARMEXITS_H
#define HELIART_CODEGENERATOR_COMMON_GROUPARMEXITS_H

#include <stdint.h>

class AbstractOperation;
class IRContext;
class TraversalOrdering;

namespace groupBlockExits {

// For a group member ending in a two-way branch: the branch and both exits, each exit after the
// nodes sunk to its arm. The successor that the member's layout puts on the fall-through side
// follows inline, and a member laid out next is fallen into. False (nothing planted) for any
// other block end and outside group blocks.
bool generateConditionalArms(TraversalOrdering* traversal, AbstractOperation* exit,
                             IRContext* context);

// Whether a member's exit is a two-way branch that generateConditionalArms lays out: its
// branch compares the words of its operands (or tests a 0/1 value), never more.
bool exitComparesWords(AbstractOperation* exit);

// Nodes generated at an arm instead of on the main path since the process started.
uint64_t nodesSunkIntoArms();
// Two-way exits laid out since the process started whose branch tests a compare's operands
// itself, not a 0/1 value computed before it.
uint64_t compareBranchExits();

}  // namespace groupBlockExits

#endif
