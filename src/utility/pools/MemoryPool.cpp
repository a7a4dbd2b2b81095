// Pool of fixed-size records taken from the C allocator a block at a time.
#include "utility/pools/MemoryPool.h"

#include "utility/pools/PoolErrors.h"

#include <cstdlib>

namespace {
constexpr size_t kAlignment = alignof(std::max_align_t);

// The mask works because an alignment is a power of two. With 16, a value of 20 becomes 35 and is
// masked down to 32, while 16 stays 16.
size_t roundUp(size_t value)
{
    return (value + kAlignment - 1) & ~(kAlignment - 1);
}
}

// A record is at least one pointer wide, since a released record holds the free list's link in its
// own bytes. A count of 0 becomes 1, so addArray() always leaves allocate() a record to hand out.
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
    // The block header is rounded up as well, so the first record starts aligned and the rounded
    // record size keeps the rest aligned.
    return reinterpret_cast<char*>(block) + roundUp(sizeof(Block));
}

void MemoryPool::startBlock(Block* block)
{
    bump_ = recordsOf(block);
    bumpLeft_ = recordsPerBlock_;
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
    startBlock(block);
}

void* MemoryPool::allocate()
{
    if (freeList_) {
        FreeRecord* record = freeList_;
        freeList_ = record->next;
        return record;
    }
    if (bumpLeft_ == 0)
        addArray();
    void* record = bump_;
    bump_ += recordSize_;
    --bumpLeft_;
    return record;
}

void MemoryPool::release(void* record)
{
    if (!record)
        return;
    FreeRecord* freed = static_cast<FreeRecord*>(record);
    // The link overwrites the record's first bytes, so its contents are gone once it is released.
    freed->next = freeList_;
    freeList_ = freed;
}

void MemoryPool::empty()
{
    // The free list may point into blocks freed below, so it is dropped whole.
    freeList_ = nullptr;
    bumpLeft_ = 0;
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
    startBlock(keep);
}
