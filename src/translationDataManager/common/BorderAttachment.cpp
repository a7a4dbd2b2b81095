// Binding a border block to the partition that owns its address.
#include "translationDataManager/common/BasicBlock.h"

#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeManager.h"

EntryBorderGuardBlock* BasicBlock::attachToPartition(ThreadContext* thread)
{
    Partition* owner = subjectCodeManager->acquirePartition(subjectAddress.get());
    if (owner == nullptr) {
        return nullptr;
    }
    partition = owner;
    EntryBorderGuardBlock* guard = owner->allocateGuard(this, thread);
    entryBorderGuard = guard;
    return guard;
}
