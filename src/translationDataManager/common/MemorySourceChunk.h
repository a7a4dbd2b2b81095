// One large host mapping from which a memory source carves its regions.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMORYSOURCECHUNK_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMORYSOURCECHUNK_H

#include "translationDataManager/common/MemoryRegion.h"

#include <stddef.h>
#include <stdint.h>

// Lies at the start of its mapping: a three-word prefix, then the chunk record. The shared
// block cache saves chunks as they are, so the layout is part of its files.
class MemorySourceChunk {
public:
    static constexpr uint64_t kPrefixSize = 24;
    static constexpr uint64_t kRecordSize = 32;
    // Extensions of a chunk mapped on demand are at least this long.
    static constexpr uint64_t kMinimumExtension = 0x100000;

    // Maps a chunk for `requestedLength` bytes of regions, with `initialSize` of them mapped at
    // once when chunks are mapped on demand (the rest is held, so that nothing else lands
    // there); at `address` when it is not 0, else where the
    // chunk-address manager says. A mapping that fails, or lands elsewhere than a requested
    // address, ends the process.
    static MemorySourceChunk* create(uint64_t requestedLength, uint64_t initialSize,
                                     uint64_t address);

    // A region of `size` data bytes, or null when the chunk cannot hold it. With `aligned`, the
    // region data plus `alignmentOffset` starts on a host page.
    MemoryRegion* getRegion(uint64_t size, uint32_t type, bool aligned, uint64_t alignmentOffset);

    // Ends the chunk at its fill offset rounded up to a page and unmaps the tail.
    void trim();
    // Ends the chunk at `newCapacity` (page-aligned, never longer than now), giving up the
    // tail.
    void shrinkTo(uint64_t newCapacity);
    // Unmaps the chunk and lists its address for a later chunk of the same length.
    void giveBack();

    uint8_t* base() { return reinterpret_cast<uint8_t*>(this); }
    uint8_t* record() { return base() + kPrefixSize; }
    MemoryRegion* firstRegion();
    MemoryRegion* lastRegion();
    // Drops every region: fill offset back to the reset point, the bytes in between zeroed.
    void emptyToResetPoint();

    // Prefix.
    uint64_t capacity;      // bytes from the mapping's start that may be handed out
    uint64_t resetPoint;    // fill offset that a reset returns to
    uint64_t mappedLength;  // bytes actually mapped from the start
    // Record.
    uint64_t fillOffset;         // next free byte, from the mapping's start
    MemorySourceChunk* link;     // next chunk of the source; the last links to itself
    uint64_t firstRegionOffset;  // from the record; 0 when none
    uint64_t lastRegionOffset;   // from the record

private:
    bool ensureMapped(uint64_t end);
};

static_assert(sizeof(MemorySourceChunk) == 56, "chunk prefix and record are part of the cache");
static_assert(offsetof(MemorySourceChunk, fillOffset) == 24, "the record follows the prefix");

#endif
