// The node pool: 240-byte slots in chunks of 128, handed out in order and freed wholesale.
#include "irConstructor/common/IRNodePool.h"

#include "utility/pools/PoolErrors.h"

#include <cstdlib>
#include <new>

// Allocates nodes by stepping an index through a linked chain of chunks, adding one at the tail
// when current_ is full. No node destructors run: reset() and the pool's destructor drop nodes as
// raw memory, so node pointers from before either call must not be used again.
IRNodePool::Chunk* IRNodePool::newChunk()
{
    // sizeof(Chunk) is a multiple of its alignment, as aligned_alloc requires.
    void* memory = std::aligned_alloc(alignof(Chunk), sizeof(Chunk));
    if (!memory)
        reportPoolExhausted();
    Chunk* chunk = static_cast<Chunk*>(memory);
    chunk->next = nullptr;
    return chunk;
}

// first_ must stay declared before current_, which is initialised from it.
IRNodePool::IRNodePool() : first_(newChunk()), current_(first_) {}

IRNodePool::~IRNodePool()
{
    for (Chunk* chunk = first_; chunk;) {
        Chunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
}

void IRNodePool::startChunk()
{
    Chunk* chunk = newChunk();
    current_->next = chunk;
    current_ = chunk;
    nextIndex_ = 0;
    ++chunkCount_;
}

void IRNodePool::reset()
{
    // Starts at the second chunk: first_ stays allocated, so the next 128 nodes need no new
    // memory.
    for (Chunk* chunk = first_->next; chunk;) {
        Chunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    first_->next = nullptr;
    current_ = first_;
    nextIndex_ = 0;
    chunkCount_ = 1;
    nodeCount_ = 0;
}

bool IRNodePool::inFirstChunk(const void* node) const
{
    // A range test only: slots not yet handed out count too.
    const unsigned char* p = static_cast<const unsigned char*>(node);
    const unsigned char* base = first_->slots[0].bytes;
    return p >= base && p < base + sizeof(first_->slots);
}
