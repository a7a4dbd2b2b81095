// The block that stands, in the partition owning an address, for a border block of another
// partition; border trampolines read its partition and target block.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_ENTRYBORDERGUARDBLOCK_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_ENTRYBORDERGUARDBLOCK_H

#include "translationDataManager/common/BasicBlock.h"

class EntryBorderGuardBlock : public BasicBlockCommon {
public:
    // Only the owning pool's guard allocation constructs one.
    EntryBorderGuardBlock(BasicBlock* source, Partition* partition, ThreadContext* thread);

    BasicBlock* sourceBlock;
    // Host order: the trampolines copy these bytes unchanged into the thread's cached
    // partition. While the record is free this field holds the free mark.
    Partition* ownerPartition;
    TCAccessedVariable<BasicBlock*> targetBlock;
};

static_assert(sizeof(EntryBorderGuardBlock) == 104, "guard block records are 104 bytes");

#endif
