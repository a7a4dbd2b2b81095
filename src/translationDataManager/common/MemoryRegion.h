// A typed piece of a memory-source chunk: a 40-byte header followed by its data.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMORYREGION_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_MEMORYREGION_H

#include <stddef.h>
#include <stdint.h>

// The shared block cache saves chunks as they are, so these numbers are part of its files.
enum MemoryRegionType : uint32_t {
    REGION_BASICBLOCK = 1,
    REGION_SUCC_INFO = 2,
    REGION_SUCC_ARRAY = 3,
    REGION_BBTARGETCODE = 4,
    REGION_GBTARGETCODE = 5,
    REGION_BBEXTRAINFO = 6,
    REGION_ENTRY = 7,
    REGION_EXIT = 8,
    REGION_BLOCKSTORE = 9,
    REGION_POOLARRAY = 10,
    REGION_POOLITEM = 11,
    REGION_BLOCKDIRECTORY = 12,
    REGION_TAREGIONINFO = 13,
    REGION_MEMORYSOURCE = 14,
    REGION_BBTARGETCODE_DATASTRUCT = 15,
    REGION_GBTARGETCODE_DATASTRUCT = 16,
    REGION_SUBJECTCODE_BACKUP = 17,
    REGION_PLT_MAP = 18,
};

class MemoryRegion {
public:
    static constexpr uint64_t kHeaderSize = 40;

    // Fills the header; a type outside 1-18 ends the process.
    MemoryRegion(uint32_t type, uint64_t size, uint64_t used);

    static bool isValidType(uint32_t type) { return type >= 1 && type <= 18; }
    static bool holdsTargetCode(uint32_t type)
    {
        return type == REGION_BBTARGETCODE || type == REGION_GBTARGETCODE;
    }
    // Ends the process with the invalid-type report when the type is outside 1-18.
    static void checkType(uint32_t type);
    // The region type's name, or null for an invalid type.
    static const char* typeName(uint32_t type);

    uint8_t* start() { return reinterpret_cast<uint8_t*>(this); }
    uint8_t* nextFree() { return start() + used; }
    uint64_t freeBytes() const { return size - used; }

    // Takes `bytes` from the region's free space; null when they do not fit.
    void* take(uint64_t bytes);

    uint32_t type;
    uint64_t size;  // header included
    uint64_t used;  // counted from the header's start
    MemoryRegion* next;
    uint64_t spare;
};

static_assert(sizeof(MemoryRegion) == 40, "region header layout is part of the cache files");
static_assert(offsetof(MemoryRegion, size) == 8, "region header layout");
static_assert(offsetof(MemoryRegion, used) == 16, "region header layout");
static_assert(offsetof(MemoryRegion, next) == 24, "region header layout");

#endif
