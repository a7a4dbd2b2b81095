// The records of the whole-file-system calls: the host's 120-byte statfs64 narrowed to the x86
// statfs (64 bytes) and statfs64 (84 bytes), and the ustat record (20 bytes on x86).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_FILESYSTEMRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_FILESYSTEMRECORDS_H

#include <stdint.h>

// The 64-bit PowerPC struct statfs64 as the kernel fills it.
struct HostStatfsRecord {
    int64_t type;
    int64_t blockSize;
    uint64_t blocks;
    uint64_t freeBlocks;
    uint64_t availableBlocks;
    uint64_t files;
    uint64_t freeFiles;
    int32_t fsid[2];
    int64_t nameLength;
    int64_t fragmentSize;
    int64_t flags;
    int64_t spare[4];
};
static_assert(sizeof(HostStatfsRecord) == 120, "the host's statfs64 record has 120 bytes");

// The 64-bit PowerPC struct ustat.
struct HostUstatRecord {
    int32_t freeBlocks;
    uint64_t freeInodes;
    char fileSystemName[6];
    char packName[6];
};
static_assert(sizeof(HostUstatRecord) == 32, "the host's ustat record has 32 bytes");

constexpr uint32_t kX86StatfsSize = 64;
constexpr uint32_t kX86Statfs64Size = 84;
constexpr uint32_t kX86UstatSize = 20;

// The old record has 32-bit counts: like the kernel's compat path it refuses (false, the caller
// answers EOVERFLOW) a block count, block size or fragment size above 32 bits, and a file count
// above them unless it is all ones ("unknown", which narrows to all ones).
bool fitsX86Statfs(const HostStatfsRecord& host);
// Field by field into validated subject memory, little-endian.
void storeX86Statfs(uint32_t address, const HostStatfsRecord& host);
void storeX86Statfs64(uint32_t address, const HostStatfsRecord& host);
void storeX86Ustat(uint32_t address, const HostUstatRecord& host);

#endif
