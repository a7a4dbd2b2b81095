// Pool of fixed-size records taken from the C allocator a block at a time.
#ifndef HELIART_UTILITY_POOLS_MEMORYPOOL_H
#define HELIART_UTILITY_POOLS_MEMORYPOOL_H

#include <cstddef>
#include <cstdint>

// Records are handed out from a free list; a released record goes back to it. Blocks are given
// back to the C allocator only when the pool is emptied or destroyed, so records never move.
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
    void threadBlock(Block* block);
    char* recordsOf(Block* block) const;

    size_t recordSize_;
    uint32_t recordsPerBlock_;
    Block* blocks_ = nullptr;
    FreeRecord* freeList_ = nullptr;
    uint32_t blockCount_ = 0;
};

#endif
