// Chunks of recorded subject code, grown by doubling.
#include "irConstructor/Sx86/X86CodeRecorder.h"

#include "utility/pools/PoolErrors.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps a copy of subject code as a linked list of byte chunks, each covering one contiguous
// address range. append extends the last chunk or opens a new one, growing its buffer when full.
// The recorder owns both chunks and buffers, and an allocation that fails goes to
// reportPoolExhausted.
void* allocateOrDie(size_t size)
{
    void* p = malloc(size);
    if (!p)
        reportPoolExhausted();
    return p;
}

} // namespace

X86CodeRecorder::~X86CodeRecorder()
{
    for (Chunk* c = first_; c;) {
        // The link is read before its chunk is freed.
        Chunk* next = c->next;
        free(c->bytes);
        free(c);
        c = next;
    }
}

X86CodeRecorder::Chunk* X86CodeRecorder::newChunk(uint32_t start, uint32_t capacity)
{
    Chunk* c = static_cast<Chunk*>(allocateOrDie(sizeof(Chunk)));
    c->bytes = static_cast<uint8_t*>(allocateOrDie(capacity));
    c->start = start;
    c->capacity = capacity;
    c->used = 0;
    c->next = nullptr;
    if (last_)
        last_->next = c;
    else
        first_ = c;
    last_ = c;
    return c;
}

// Replaces the buffer but not the Chunk, so list links stay valid while earlier copies of bytes
// dangle. A need of 300 takes 256 to 512.
void X86CodeRecorder::grow(Chunk* chunk, uint32_t needed)
{
    uint32_t capacity = chunk->capacity;
    while (capacity < needed)
        capacity *= 2;
    uint8_t* bytes = static_cast<uint8_t*>(allocateOrDie(capacity));
    memcpy(bytes, chunk->bytes, chunk->used);
    free(chunk->bytes);
    chunk->bytes = bytes;
    chunk->capacity = capacity;
}

void X86CodeRecorder::append(uint32_t address, const uint8_t* bytes, uint32_t length)
{
    Chunk* chunk = last_;
    // Only the last chunk is compared: with start 0x1000 and 5 bytes used, 0x1005 extends it and
    // any other address opens a chunk.
    if (!chunk || chunk->start + chunk->used != address)
        chunk = newChunk(address, kInitialCapacity);
    if (chunk->used + length > chunk->capacity)
        grow(chunk, chunk->used + length);
    memcpy(chunk->bytes + chunk->used, bytes, length);
    chunk->used += length;
}

unsigned X86CodeRecorder::chunkCount() const
{
    unsigned n = 0;
    for (const Chunk* c = first_; c; c = c->next)
        ++n;
    return n;
}
