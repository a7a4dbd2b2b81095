// Pool of fixed-size records taken from the C allocator a block at a time.
#ifndef HELIART_UTILITY_POOLS_MEMORYPOOL_H
#define HELIART_UTILITY_POOLS_MEMORYPOOL_H

#include <cstddef>
#include <cstdint>

// Released records are handed out first, the last released first; then the newest block's
// records in address order. Blocks are given back to the C allocator only when the pool is
// emptied or destroyed, so records never move.
class MemoryPool {
public:
    MemoryPool(size_t recordSize, uint32_t recordsPerBlock);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // A record of recordSize bytes, never null (running out of memory is fatal).
    void* allocate();
    void release(void* record);
    // Every record goes back at once; all blocks but the first are freed.
    void empty();

    size_t recordSize() const { return recordSize_; }
    uint32_t blockCount() const { return blockCount_; }

private:
    struct Block {
        Block* next;
    };
    struct FreeRecord {
        FreeRecord* next;
    };

    void addArray();
    // Hands the block's records out from its start, one by one, once the free list is empty:
    // the order a free list threaded through the whole block gave, without threading it (pools
    // emptied once per translated block hold mostly records never asked for).
    void startBlock(Block* block);
    char* recordsOf(Block* block) const;

    size_t recordSize_;
    uint32_t recordsPerBlock_;
    Block* blocks_ = nullptr;
    FreeRecord* freeList_ = nullptr;
    char* bump_ = nullptr;
    uint32_t bumpLeft_ = 0;
    uint32_t blockCount_ = 0;
};

#endif
