#include "runLoop/loop/PartitionBlockDirectory.h"

#include "runLoop/loop/GlueEntries.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/TaggedMemoryPool.h"

namespace {
// The flag-byte value of a block that ends in a computed branch (or whose lazy state's mode
// changed): its exits always look their successor up.
constexpr uint8_t kEndsInComputedBranch = 0x04;
}  // namespace

BasicBlock* PartitionBlockDirectory::findOrCreateBlock(uint32_t subjectAddress, uint64_t modeKey)
{
    return thread_->cachedPartition->findOrCreateBlock(thread_, subjectAddress, &modeKey);
}

BasicBlock* PartitionBlockDirectory::getFlushBlock()
{
    return thread_->cachedPartition->pool->getFlushBlock(thread_);
}

// Owned by the pool, as the flush block is: it lives as long as the code that exits to it.
BasicBlock* PartitionBlockDirectory::makeInterpreterEntry(uint32_t subjectAddress, uint64_t modeKey)
{
    BasicBlock* block = thread_->cachedPartition->pool->allocateBlockWithCode(
        currentOrderEntry(glue::interpreterEntryStub()), thread_);
    block->subjectAddress = subjectAddress;
    block->stateWord = modeKey;
    block->flags = 0;
    return block;
}

bool PartitionBlockDirectory::isTraced(BasicBlock* block)
{
    return (block->flags & BLOCK_TRACE) != 0;
}

bool PartitionBlockDirectory::endsInComputedBranch(BasicBlock* block)
{
    return (block->flags & kEndsInComputedBranch) != 0;
}

void PartitionBlockDirectory::markComputedBranch(BasicBlock* block)
{
    block->flags = uint8_t(block->flags | kEndsInComputedBranch);
}

void PartitionBlockDirectory::ensureLinkRecord(BasicBlock* block, uint64_t word)
{
    if (block->successorCache == nullptr)
        block->successorCache = thread_->cachedPartition->pool->allocateBlockLinkRecord(thread_);
    block->successorCache->stateWord = word;
}
