// Definitions a member's successors do not need: dropped when no successor reads them, listed
// for the arm of the other exit when only one does, so that the ordered driver computes them
// on that arm alone.
#include "runLoop/loop/GroupBlock.h"

#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/common/IRContext.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {
// The kind names the exit at whose successor a definition is dead: kind 0 feeds the second
// exit's arm, kind 1 the first's.
constexpr uint32_t kDeadAtFirstExit = 0;
constexpr uint32_t kDeadAtSecondExit = 1;

bool isLive(const GroupMemberRecord* record, uint32_t id)
{
    return (record->liveIn[id / 32] >> (id % 32)) & 1;
}
}  // namespace

void GroupBlock::sinkDeadDefinitions(GroupMemberRecord* member, IRContext* context)
{
    GroupMemberRecord* first = member->firstSuccessor;
    GroupMemberRecord* second = member->secondSuccessor;
    if (first != nullptr && second != nullptr) {
        uint32_t live[kRegisterBitmapWords];
        for (uint32_t w = 0; w < kRegisterBitmapWords; ++w)
            live[w] = first->liveIn[w] | second->liveIn[w];
        context->flushDefinitionsInMask(live);
        switch (translationSettings.partialDeadCodeNcb) {
        case 0:
            return;
        case 1:
            // Only what the laid-out successor does not need leaves the main path.
            if (member->fallInto == first)
                sinkDefinitionsToExit(kDeadAtFirstExit, first, context);
            else if (member->fallInto == second)
                sinkDefinitionsToExit(kDeadAtSecondExit, second, context);
            return;
        default:
            sinkDefinitionsToExit(kDeadAtFirstExit, first, context);
            sinkDefinitionsToExit(kDeadAtSecondExit, second, context);
            return;
        }
    }
    if (first != nullptr) {
        context->flushDefinitionsInMask(first->liveIn);
        return;
    }
    const GroupSuccessorLink* computed = member->computedSuccessors;
    if (translationSettings.partialDeadCodeCj != 0 && computed != nullptr &&
        computed->record->isMember())
        sinkDefinitionsToExit(kDeadAtFirstExit, computed->record, context);
}

void GroupBlock::sinkDefinitionsToExit(uint32_t kind, GroupMemberRecord* successor,
                                       IRContext* context)
{
    NodeList& arm = kind == kDeadAtFirstExit ? traversalOrdering->secondArmRoots
                                             : traversalOrdering->firstArmRoots;
    for (uint32_t id = 0; id < kRegisterIdCount; ++id) {
        // Most ids have no definition: they are passed over without a call.
        if (context->definitions[id] == nullptr || isLive(successor, id) ||
            context->getPendingDefinitionValue(id) == nullptr)
            continue;
        arm.append(reinterpret_cast<uintptr_t>(context->definitions[id]));
    }
}
