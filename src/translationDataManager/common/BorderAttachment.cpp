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
    publishEntryBorderGuard(this, guard);
    return guard;
}

// Kept out of line, so that its code shows the barrier before the store.
__attribute__((noinline)) void BasicBlock::publishEntryBorderGuard(BasicBlock* block,
                                                                   EntryBorderGuardBlock* guard)
{
    __atomic_thread_fence(__ATOMIC_RELEASE);
    block->entryBorderGuard = guard;
}
