// Exits of group members through short cuts: a member's exit to a translated block outside its
// group jumps through the block's short-cut cell and, while the cell still falls through, calls
// the translator to build the short cut; a computed exit probes its successor switch first.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPSHORTCUTEXITS_H
#define HELIART_CODEGENERATOR_COMMON_GROUPSHORTCUTEXITS_H

#include "codeGenerator/common/RegisterIds.h"

#include <stdint.h>

class BackEnd;
class BasicBlock;

// The translator's short-cut makers that generated code calls (function descriptor addresses),
// filled by translation control at start-up. A zero entry plants no exit that would call it.
struct GroupShortCutMakers {
    uint64_t firstExit;  // (thread, successor, block): the first exit's cell
    uint64_t secondExit; // (thread, successor, block): the second exit's cell
    uint64_t switchMiss; // (thread, subject address, block) -> the successor block
};
extern GroupShortCutMakers groupShortCutMakers;

namespace groupBlockExits {

// Called as each member's code begins: neither of its cells has a jump yet.
void beginMemberShortCuts();

// Before the plain exit of the member being generated to `successor`, a block outside its
// group: the jump through the cell of that exit and the call of its maker, when
// NON_COMPUTED_SUCCESSOR_SHORTCUTS is on, the member has code information, the successor is
// translated and in the same partition, and that exit's cell has no jump yet.
void plantShortCutJump(BackEnd& backEnd, BasicBlock* successor);

// With COMPUTED_SUCCESSOR_SHORTCUTS on, in a member with code information: the successor switch
// on `target`, then on a miss the call that finds the successor (making its short cut when it
// has group code) and leaves it in r3. False, with nothing planted, otherwise.
bool plantSwitchedComputedExit(BackEnd& backEnd, BasicBlock* block, TRegID target);

}  // namespace groupBlockExits

#endif
