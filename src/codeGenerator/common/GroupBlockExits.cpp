// Exits of a group member: branches to members, compares for computed successors.
#include "codeGenerator/common/GroupBlockExits.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "codeGenerator/common/GroupMemberRecord.h"
#include "translationDataManager/common/BasicBlock.h"

GroupBlockCodeState groupBlockCodeState;
GroupMemberRecord* currentGroupMember = nullptr;

namespace groupBlockExits {

bool memberLabelFor(const BasicBlock* successor, Tlabel* label)
{
    const GroupMemberRecord* current = currentGroupMember;
    if (current == nullptr || successor == nullptr)
        return false;
    const GroupMemberRecord* candidates[2] = {current->firstSuccessor, current->secondSuccessor};
    for (const GroupMemberRecord* s : candidates) {
        if (s != nullptr && s->block == successor && s->isMember()) {
            *label = s->label;
            return true;
        }
    }
    return false;
}

void plantMemberCompares(BackEnd& backEnd, TRegID target, uint32_t limit)
{
    const GroupMemberRecord* current = currentGroupMember;
    if (current == nullptr)
        return;
    uint32_t planted = 0;
    for (const GroupSuccessorLink* l = current->computedSuccessors; l != nullptr; l = l->next) {
        const GroupMemberRecord* s = l->record;
        if (!s->isMember())
            continue; // the successor cache finds the others
        if (planted++ == limit)
            break;
        // The look-up compares the same register with the block's address word loaded in
        // the code's own byte order: the register holds the plain address.
        const uint32_t address = s->block->subjectAddress;
        // A conditional branch reaches 32 KB only: it skips an unconditional one.
        const Tlabel next = backEnd.newLabel();
        backEnd.plantBranchIfNotEqual(target, int64_t(int32_t(address)), next);
        backEnd.plantBranchToLabel(s->label);
        backEnd.defineLabel(next, 0);
    }
}

}  // namespace groupBlockExits
