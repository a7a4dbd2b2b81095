// The ordered list of a block's stores, register definitions and other memory operations.
#include "irConstructor/common/MemoryOperationList.h"

#include "utility/pools/PoolErrors.h"

#include <cstdlib>

namespace {
// Keeps a block's nodes in append order as a singly linked chain of cells carved out of malloc'd
// chunks. An append takes the next cell of the newest chunk and links it at the tail; unlinking
// and replacing search from the front and change one matching cell. An unlinked cell is not used
// again before a reset. One chunk exists from construction to destruction, so appending and
// resetting use chunks_ without a null test.
template <typename Chunk>
Chunk* newChunk(Chunk* previous)
{
    Chunk* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
    if (!chunk)
        reportPoolExhausted();
    chunk->previous = previous;
    chunk->used = 0;
    return chunk;
}
} // namespace

MemoryOperationList::MemoryOperationList() : chunks_(newChunk<Chunk>(nullptr)) {}

MemoryOperationList::~MemoryOperationList()
{
    while (chunks_) {
        Chunk* previous = chunks_->previous;
        std::free(chunks_);
        chunks_ = previous;
    }
}

void MemoryOperationList::append(AbstractOperation* node)
{
    if (chunks_->used == kCellsPerChunk)
        chunks_ = newChunk<Chunk>(chunks_);
    Cell* cell = &chunks_->cells[chunks_->used++];
    cell->node = node;
    cell->next = nullptr;
    if (last_)
        last_->next = cell;
    else
        first_ = cell;
    last_ = cell;
}

bool MemoryOperationList::unlink(AbstractOperation* node)
{
    Cell* previous = nullptr;
    for (Cell* cell = first_; cell; previous = cell, cell = cell->next) {
        if (cell->node != node)
            continue;
        if (previous)
            previous->next = cell->next;
        else
            first_ = cell->next;
        // Removing the tail moves last_ back, to null if it was the sole cell, which append reads
        // as an empty list.
        if (last_ == cell)
            last_ = previous;
        return true;
    }
    return false;
}

bool MemoryOperationList::replace(AbstractOperation* oldNode, AbstractOperation* newNode)
{
    for (Cell* cell = first_; cell; cell = cell->next) {
        if (cell->node == oldNode) {
            cell->node = newNode;
            return true;
        }
    }
    return false;
}

void MemoryOperationList::reset()
{
    // Stops at the oldest chunk; cell pointers taken before the reset must not be used afterwards.
    while (chunks_->previous) {
        Chunk* previous = chunks_->previous;
        std::free(chunks_);
        chunks_ = previous;
    }
    chunks_->used = 0;
    first_ = last_ = nullptr;
}

uint32_t MemoryOperationList::count() const
{
    uint32_t n = 0;
    for (Cell* cell = first_; cell; cell = cell->next)
        ++n;
    return n;
}
