// Temporary: the subject region operations of the memory mapper and the code manager's range
// notice, until the translation data provides them. Callers go through the RegionMapper and
// CodeManager names so that the switch to the real classes is one line each.
#ifndef HELIART_FUSE_SLINUX_SX86_REGIONMAPPERSTANDIN_H
#define HELIART_FUSE_SLINUX_SX86_REGIONMAPPERSTANDIN_H

#include <stdint.h>

class ThreadContext;

// Temporary: the shared block cache's LibraryDescriptor (only what the loader fills).
struct LibraryDescriptorStandIn {
    uint64_t device;
    uint64_t inode;
    uint32_t modificationTime[2];
    uint32_t identityWord;
    uint64_t fileOffset;
    uint32_t loadAddr;
    uint32_t size;
    uint32_t version;
    uint8_t cacheable;
    uint8_t requiresAllocation;
    uint8_t requiresFixedAddress;
    uint8_t preciseCode;
    uint8_t memoryConsistentCode;
};

// Host mappings of subject ranges at host address = subject address (the first window),
// recorded in the page tables.
class RegionMapperStandIn {
public:
    // Host address of the mapping, or -1 with the map error code in *error.
    static uint64_t mapAnonymousRegion(ThreadContext* thread, uint32_t address, uint32_t length,
                                       bool read, bool write, bool execute, bool fixed,
                                       bool shared, int* error, uint32_t options);
    static uint64_t mapFileRegion(ThreadContext* thread, uint32_t address, uint32_t length,
                                  bool read, bool write, bool execute, bool fixed, bool shared,
                                  int fd, uint32_t offset, bool updateFile, int* error,
                                  uint32_t options, const char* path);
    static int64_t unmapRegion(ThreadContext* thread, uint32_t address, uint32_t length,
                               int* error);
    static void protectSubjectRegion(ThreadContext* thread, uint32_t start, uint32_t length,
                                     bool read, bool write, bool execute, bool unused1,
                                     bool unused2, uint32_t* error, bool codeManagerLockHeld);
    static int setRegionProtection(uint32_t address, uint32_t length, bool read, bool write,
                                   bool execute);
};

// The code manager's lock and range notice.
class CodeManagerStandIn {
public:
    struct Notice {
        uint32_t low;
        uint32_t high;  // inclusive
        bool writable;
        bool hadDescriptor;
        LibraryDescriptorStandIn descriptor;
    };
    static uint32_t* lockWord();
    // Drops translations of [low, high]; the descriptor is only read during the call.
    static void invalidateRange(uint32_t low, uint32_t high, bool writable, int unused1,
                                const LibraryDescriptorStandIn* descriptor, int unused2);
    // Observer of the notices (tests); null for none.
    static void (*observer)(const Notice& notice);
};

using RegionMapper = RegionMapperStandIn;
using CodeManager = CodeManagerStandIn;

// Temporary: the identity of an open file (FileIdentityTable::lookup) and the clearing of its
// entry (FileIdentityTable::clearEntry).
bool lookupFileIdentity(int fd, LibraryDescriptorStandIn* out);
void clearFileIdentity(int fd);

#endif
