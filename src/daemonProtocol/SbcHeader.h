// The header of a stored block cache: which build wrote it, where its memory chunks lay, and
// the library descriptor it belongs to. 1384 bytes in host (big-endian) order, the same in the
// translator, on the wire and in heliart-daemon.
#ifndef HELIART_DAEMONPROTOCOL_SBCHEADER_H
#define HELIART_DAEMONPROTOCOL_SBCHEADER_H

#include "daemonProtocol/LibraryDescriptor.h"

#include <stddef.h>
#include <stdint.h>

struct SbcChunkRecord {
    uint64_t start;
    uint64_t size;
    uint64_t dataSize;
};

struct SbcHeader {
    static constexpr size_t kSize = 1384;
    static constexpr uint32_t kMaxRegions = 8;
    static constexpr size_t kVersionTextSize = 512;
    static constexpr size_t kFileNameSize = 512;
    // The resources type: which kind of descriptor the header was built for.
    static constexpr uint32_t kNoDescriptor = 0;
    static constexpr uint32_t kAllocatedLibrary = 1;
    static constexpr uint32_t kPlacedLibrary = 2;

    char vellocVersionString[kVersionTextSize];
    uint32_t resourcesType;
    // Unaligned inside the header: read and written through the accessors.
    uint8_t resourcesId[sizeof(LibraryDescriptor)];
    uint32_t libraryCount;
    uint64_t startOfCache;
    uint64_t sizeOfCache;
    uint64_t blockStoreOffset;
    uint32_t blockCount;
    char cacheFileName[kFileNameSize];
    uint32_t version;
    uint32_t regionCount;
    uint32_t unused0;
    SbcChunkRecord chunks[kMaxRegions];
    uint64_t sizeOfCacheData;
    uint32_t startOfRegion;
    uint32_t unused1;
    uint64_t sizeOfRegion;
    uint32_t preciseCode;
    uint32_t memoryConsistentCode;

    LibraryDescriptor descriptor() const;
    void setDescriptor(const LibraryDescriptor& descriptor);
    // True when cacheFileName holds a NUL (a text the receiver may use as one).
    bool fileNameTerminated() const;
};

static_assert(sizeof(SbcHeader) == SbcHeader::kSize, "cache headers are 1384 bytes");
static_assert(offsetof(SbcHeader, resourcesType) == 512, "resources type at 512");
static_assert(offsetof(SbcHeader, resourcesId) == 516, "resources id at 516");
static_assert(offsetof(SbcHeader, libraryCount) == 604, "library count at 604");
static_assert(offsetof(SbcHeader, startOfCache) == 608, "start of cache at 608");
static_assert(offsetof(SbcHeader, blockStoreOffset) == 624, "pool offset at 624");
static_assert(offsetof(SbcHeader, blockCount) == 632, "block count at 632");
static_assert(offsetof(SbcHeader, cacheFileName) == 636, "file name at 636");
static_assert(offsetof(SbcHeader, version) == 1148, "version at 1148");
static_assert(offsetof(SbcHeader, regionCount) == 1152, "region count at 1152");
static_assert(offsetof(SbcHeader, chunks) == 1160, "chunks at 1160");
static_assert(offsetof(SbcHeader, sizeOfCacheData) == 1352, "cache data size at 1352");
static_assert(offsetof(SbcHeader, startOfRegion) == 1360, "region start at 1360");
static_assert(offsetof(SbcHeader, sizeOfRegion) == 1368, "region size at 1368");
static_assert(offsetof(SbcHeader, preciseCode) == 1376, "precise code at 1376");
static_assert(offsetof(SbcHeader, memoryConsistentCode) == 1380, "consistency mode at 1380");

#endif
