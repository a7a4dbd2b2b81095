// Stand-in for the partition of the block lookup, until it is built: the least that guard
// blocks and border unlinking need (its range, its pool, and block lookup through the pool's
// block map without the set-associative table in front of it).
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_PARTITIONSTANDIN_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_PARTITIONSTANDIN_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class BasicBlock;
class EntryBorderGuardBlock;
class TaggedMemoryPool;
class ThreadContext;

class Partition {
public:
    Partition(uint32_t low, uint32_t high, TaggedMemoryPool* pool);

    // The block for the address and state word, made (ordinary inside [low, high], border
    // outside) under the block map's lock when there is none.
    BasicBlock* findOrCreateBlock(ThreadContext* thread, SubjectAddress address,
                                  uint64_t stateWord);
    EntryBorderGuardBlock* allocateGuard(BasicBlock* borderBlock, ThreadContext* thread);
    void releaseGuard(EntryBorderGuardBlock* guard);

    TaggedMemoryPool* pool;
    uint32_t low;
    uint32_t high;
};

#endif
