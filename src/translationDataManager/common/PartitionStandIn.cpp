// Stand-in partition: block lookup through the pool's block map only.
#include "translationDataManager/common/PartitionStandIn.h"

#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BlockMap.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "utility/SpinLock.h"

// The pool pointer is used unchecked by the other methods, so it must not be null.
Partition::Partition(uint32_t lowAddress, uint32_t highAddress, TaggedMemoryPool* ownPool)
    : pool(ownPool), low(lowAddress), high(highAddress)
{
}

// Each lookup takes the map's lock and keeps it until the block is found or linked, so one address
// and state word never get two blocks. Both ways out release it.
BasicBlock* Partition::findOrCreateBlock(ThreadContext* thread, SubjectAddress address,
                                         uint64_t stateWord)
{
    BlockMap* map = pool->getBlockMap();
    ManagerSpinLock::lock(&map->lock, thread);
    BasicBlock** slot = map->findOrInsert(address);
    BasicBlock* last = nullptr;
    for (BasicBlock* block = *slot; block; block = block->nextSameAddress) {
        if (block->matchesState(stateWord)) {
            ManagerSpinLock::unlock(&map->lock, thread);
            return block;
        }
        last = block;
    }
    // The bounds are inclusive: with low 0x1000 and high 0x1FFF, address 0x1FFF gets an ordinary
    // block and 0x2000 a border block.
    BasicBlock* block = (address >= low && address <= high)
                            ? pool->allocateBlock(address, stateWord, thread)
                            : pool->allocateBorderBlock(address, stateWord, thread);
    // The tail is known from the failed search, so appending needs no second walk.
    if (last) {
        last->nextSameAddress = block;
    } else {
        *slot = block;
    }
    ManagerSpinLock::unlock(&map->lock, thread);
    return block;
}

EntryBorderGuardBlock* Partition::allocateGuard(BasicBlock* borderBlock, ThreadContext* thread)
{
    return pool->allocateGuard(borderBlock, this, thread);
}

void Partition::releaseGuard(EntryBorderGuardBlock* guard)
{
    pool->releaseGuard(guard);
}
