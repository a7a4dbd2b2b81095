// The node pool: 240-byte slots in chunks of 128, handed out in order and freed wholesale.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRNODEPOOL_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRNODEPOOL_H

#include <cstddef>
#include <cstdint>

class AbstractOperation;

class IRNodePool {
public:
    static constexpr uint32_t kSlotSize = 240;
    static constexpr uint32_t kSlotsPerChunk = 128;

    IRNodePool();
    ~IRNodePool();
    IRNodePool(const IRNodePool&) = delete;
    IRNodePool& operator=(const IRNodePool&) = delete;

    // The next slot; the requested size is not used (every class fits in one slot). Inline: a
    // block makes a node every few dozen instructions of its construction.
    void* allocateNode(size_t)
    {
        if (nextIndex_ == kSlotsPerChunk)
            startChunk();
        ++nodeCount_;
        return current_->slots[nextIndex_++].bytes;
    }
    // Frees every chunk but the first and starts again at its first slot.
    void reset();

    // Every slot handed out, in allocation order.
    template <typename Visit>
    void forEachNode(Visit visit) const
    {
        if (nodeCount_ == 0)
            return;
        for (Chunk* chunk = first_; chunk; chunk = chunk->next) {
            uint32_t used = chunk == current_ ? nextIndex_ : kSlotsPerChunk;
            for (uint32_t i = 0; i < used; ++i)
                visit(reinterpret_cast<AbstractOperation*>(chunk->slots[i].bytes));
            if (chunk == current_)
                return;
        }
    }

    uint32_t chunkCount() const { return chunkCount_; }
    uint32_t nodeCount() const { return nodeCount_; }
    bool inFirstChunk(const void* node) const;

private:
    struct alignas(16) Slot {
        unsigned char bytes[kSlotSize];
    };
    struct Chunk {
        Slot slots[kSlotsPerChunk];
        Chunk* next;
    };

    static Chunk* newChunk();
    void startChunk();

    Chunk* first_;
    Chunk* current_;
    uint32_t nextIndex_ = 0;
    uint32_t chunkCount_ = 1;
    uint32_t nodeCount_ = 0;
};

#endif
