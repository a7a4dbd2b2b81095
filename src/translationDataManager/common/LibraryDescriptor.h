// Temporary: the shared block cache's record of a mapped file (its owner has not built it yet);
// 88 bytes, every field part of the cache key.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_LIBRARYDESCRIPTOR_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_LIBRARYDESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

struct LibraryDescriptor {
    uint64_t device;
    uint64_t inode;
    uint32_t modificationTime[2];
    uint32_t identityWord;
    uint32_t reserved0;
    uint64_t fileOffset;
    uint64_t loadAddr;
    uint64_t size;
    uint32_t version;
    uint8_t cacheable;
    uint8_t requiresAllocation;
    uint8_t requiresFixedAddress;
    uint8_t lowerFlag;
    uint32_t preciseCode;
    uint32_t memoryConsistentCode;
    uint8_t reserved1[16];

    // A heap copy (null for null) with the cacheable byte set as given.
    static LibraryDescriptor* copyOf(const LibraryDescriptor* source, uint8_t cacheable);
    static LibraryDescriptor* copyOf(const LibraryDescriptor* source);
    static void release(LibraryDescriptor* descriptor);
};

static_assert(sizeof(LibraryDescriptor) == 88, "library descriptors are 88 bytes");

#endif
