// Pool of fixed-size records taken from the C allocator a block at a time.
#include "utility/pools/MemoryPool.h"

#include "utility/pools/PoolErrors.h"

#include <cstdlib>

namespace {
constexpr size_t kAlignment = alignof(std::max_align_t);

size_t roundUp(size_t value)
{
    return (value + kAlignment - 1) & ~(kAlignment - 1);
}
}

MemoryPool::MemoryPool(size_t recordSize, uint32_t recordsPerBlock)
    : recordSize_(roundUp(recordSize < sizeof(FreeRecord) ? sizeof(FreeRecord) : recordSize)),
      recordsPerBlock_(recordsPerBlock == 0 ? 1 : recordsPerBlock)
{
}

MemoryPool::~MemoryPool()
{
    while (blocks_) {
        Block* next = blocks_->next;
        std::free(blocks_);
        blocks_ = next;
    }
}

char* MemoryPool::recordsOf(Block* block) const
{
    return reinterpret_cast<char*>(block) + roundUp(sizeof(Block));
}

void MemoryPool::threadBlock(Block* block)
{
    char* records = recordsOf(block);
    for (uint32_t i = recordsPerBlock_; i-- > 0;) {
        FreeRecord* record = reinterpret_cast<FreeRecord*>(records + i * recordSize_);
        record->next = freeList_;
        freeList_ = record;
    }
}

void MemoryPool::addArray()
{
    Block* block = static_cast<Block*>(
        std::malloc(roundUp(sizeof(Block)) + recordSize_ * recordsPerBlock_));
    if (!block)
        reportPoolExhausted();
    block->next = blocks_;
    blocks_ = block;
    ++blockCount_;
    threadBlock(block);
}

void* MemoryPool::allocate()
{
    if (!freeList_)
        addArray();
    FreeRecord* record = freeList_;
    freeList_ = record->next;
    return record;
}

void MemoryPool::release(void* record)
{
    if (!record)
        return;
    FreeRecord* freed = static_cast<FreeRecord*>(record);
    freed->next = freeList_;
    freeList_ = freed;
}

void MemoryPool::empty()
{
    freeList_ = nullptr;
    if (!blocks_)
        return;
    // The oldest block is kept: it is the last of the chain.
    Block* keep = blocks_;
    while (keep->next) {
        Block* next = keep->next;
        std::free(keep);
        keep = next;
    }
    blocks_ = keep;
    blockCount_ = 1;
    threadBlock(keep);
}
