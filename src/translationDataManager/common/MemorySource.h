// Typed memory regions for generated code and translation records, carved from chunks mapped
// above every subject window; regions are never freed one by one.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMORYSOURCE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMORYSOURCE_H

#include "translationDataManager/common/MemoryRegion.h"
#include "translationDataManager/common/MemorySourceChunk.h"

#include <stdint.h>

class ThreadContext;

enum MemorySourceSizeClass : uint32_t {
    SIZE_CLASS_XSMALL = 0,
    SIZE_CLASS_SMALL = 1,
    SIZE_CLASS_MEDIUM = 2,
    SIZE_CLASS_LARGE = 3,
};

// Lives in a region of type 14 at the start of its own first chunk, behind a 16-byte prefix
// {size class, first chunk} that owners find at fixed negative offsets.
class MemorySource {
public:
    static constexpr uint32_t kSizeClassCount = 4;
    static constexpr uint64_t kPrefixSize = 16;

    static uint64_t firstChunkLength(uint32_t sizeClass);
    // Also the largest region that shares a chunk with others.
    static uint64_t furtherChunkLength(uint32_t sizeClass);
    static const char* sizeClassName(uint32_t sizeClass);

    // Storage for a source record of `objectSize` bytes in a new first chunk, at `address`
    // when it is not 0. The record still needs init().
    static MemorySource* create(uint64_t objectSize, uint32_t sizeClass, uint64_t address);
    void init();

    // A region with `size` data bytes of `type`; never null. With `aligned`, region data plus
    // `alignmentOffset` starts on a host page. A null thread means the calling thread.
    MemoryRegion* getRegion(uint64_t size, uint32_t type, bool aligned, uint64_t alignmentOffset,
                            ThreadContext* thread);

    void markResetPoint();
    // Gives back every chunk but the first and empties the first back to its reset point.
    void reset();
    // Gives back every chunk, the source's own storage included.
    void destroyChunks();
    // Shrinks the first chunk's capacity to the smallest class that holds its contents.
    void fitSizeClass();

    uint64_t chunkSizeOfOwner();
    uint32_t chunkCountOfOwner();

    uint32_t sizeClass() const;
    MemorySourceChunk* firstChunk() const;

    uint32_t lock;  // ManagerSpinLock
    MemorySourceChunk* currentChunk;
    MemorySourceChunk* lastChunk;

private:
    struct Prefix {
        uint32_t sizeClass;
        MemorySourceChunk* firstChunk;
    };
    Prefix* prefix() const;
    void appendChunk(MemorySourceChunk* chunk);
};

static_assert(sizeof(MemorySource) == 24, "the source record is 24 bytes");

#endif
