// The three x86 stat layouts written from the host's 64-bit record, and the little-endian
// 64-bit store that the record converters share. Callers validate the whole record first.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_STATRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_STATRECORDS_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stdint.h>

struct StatRecordSizes {
    static constexpr uint32_t kStat = 64;
    static constexpr uint32_t kOldStat = 32;
    static constexpr uint32_t kStat64 = 96;
};

// The 16-bit device number of the older layouts.
uint32_t oldDeviceEncoding(uint64_t hostDevice);

// 0, or EOVERFLOW with *isError set and nothing written (inode, link count or size too large).
SyscallReturn putStat(bool* isError, uint32_t address, const TargetStat64* st);
SyscallReturn putOldStat(bool* isError, uint32_t address, const TargetStat64* st);
void putStat64(uint32_t address, const TargetStat64* st);

void storeSubjectU64(uint32_t address, uint64_t value);

#endif
