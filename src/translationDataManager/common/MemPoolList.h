// A free list of 32-byte block-map entries, refilled one 2000-entry array at a time from a
// memory source; it never runs empty.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMPOOLLIST_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMPOOLLIST_H

#include <stdint.h>

class MemoryRegion;
class MemorySource;

class MemPoolList {
public:
    static constexpr uint64_t kEntrySize = 32;
    static constexpr uint64_t kEntriesPerArray = 2000;
    static constexpr uint64_t kArrayBytes = kEntrySize * kEntriesPerArray;
    static constexpr uint64_t kCellRegionBytes = 32000;

    // A cell of the list of entry arrays.
    struct Cell {
        void* array;
        Cell* next;
    };

    // Empty list over `source`, with its first cell region; no array yet.
    void initialise(MemorySource* source);
    // Adds one entry array; its entries become the free list.
    void addArray();
    // The next free entry (its first word links the free list).
    void* takeEntry();

    uint32_t arrayCount() const;

    Cell* firstCell;
    Cell* lastCell;
    uint64_t spare;
    Cell embeddedCell;
    MemorySource* source;
    MemoryRegion* cellRegion;
    void* freeList;
};

static_assert(sizeof(MemPoolList) == 64, "the entry pool lies inside the block map");

#endif
