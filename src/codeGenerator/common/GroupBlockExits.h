// Exits of a group member. Every member is entered with the subject registers in their homes
// and nothing else held, the state in which any translated block is entered, so an exit to a
// member is a plain branch to its label and an exit that leaves the group is the basic block's.
#ifndef HELIART_CODEGENERATOR_COMMON_GROUPBLOCKEXITS_H
#define HELIART_CODEGENERATOR_COMMON_GROUPBLOCKEXITS_H

#include "codeGenerator/common/RegisterIds.h"
#include "irConstructor/common/Tlabel.h"

#include <stdint.h>

class BackEnd;
class BasicBlock;

namespace groupBlockExits {

// True, with the label, when the member being generated has `successor` as a static successor
// that is a member of its group.
bool memberLabelFor(const BasicBlock* successor, Tlabel* label);

// Before the look-up of a computed successor: compares the target register with the subject
// addresses of the member's computed successors that are members (hottest first, at most
// `limit`), each branching to its member. Plants nothing outside group blocks.
void plantMemberCompares(BackEnd& backEnd, TRegID target, uint32_t limit);

}  // namespace groupBlockExits

#endif
