// Copies of the subject bytes that blocks of volatile partitions were translated from: a bump
// allocator over regions of the pool's memory source, so the copies live and die with the pool.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTCODEBACKUPSTORE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUBJECTCODEBACKUPSTORE_H

#include <stddef.h>
#include <stdint.h>

class MemoryRegion;
class MemorySource;
class TaggedMemoryPool;
class ThreadContext;

// Lies just in front of its chunk's data area.
struct SubjectCodeBackupChunk {
    MemoryRegion* region;
    uint8_t* dataStart;
    uint8_t* nextFree;
    uint64_t dataSize;
    uint8_t* previousData;  // null for the first chunk
};

static_assert(sizeof(SubjectCodeBackupChunk) == 40, "chunk records are 40 bytes");

class SubjectCodeBackupStore {
public:
    static constexpr uint64_t kAlignment = 8;
    static constexpr uint64_t kLengthWordSize = 8;

    // The address of a new buffer's length word (data 8 bytes later); taken under the pool's
    // lock. Null for a buffer larger than a chunk: the caller does without the record.
    static uint8_t* getBuffer(TaggedMemoryPool* pool, uint32_t size, ThreadContext* thread);
    // Writes a line to standard error for every ordinary block whose saved copy does not match.
    static void checkBlocks(TaggedMemoryPool* pool);

    static uint64_t firstChunkSize(uint32_t sizeClass);
    static uint64_t furtherChunkSize(uint32_t sizeClass);

    // The chunk that the next buffer comes from.
    SubjectCodeBackupChunk* currentChunk() const
    {
        return reinterpret_cast<SubjectCodeBackupChunk*>(currentData - sizeof(SubjectCodeBackupChunk));
    }

    MemorySource* source;
    uint64_t growthSize;
    uint64_t alignment;
    uint8_t* currentData;

private:
    static SubjectCodeBackupStore* create(MemorySource* source, ThreadContext* thread);
    void addChunk(uint64_t dataSize, ThreadContext* thread);
};

static_assert(sizeof(SubjectCodeBackupStore) == 32, "the store header is 32 bytes");

#endif
