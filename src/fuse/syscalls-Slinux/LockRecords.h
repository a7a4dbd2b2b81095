// The x86 lock records of fcntl (16 bytes) and fcntl64 (24 bytes) and the host's 64-bit
// PowerPC struct flock they are converted to and from. Callers validate the whole subject
// record first.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_LOCKRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_LOCKRECORDS_H

#include <stddef.h>
#include <stdint.h>

struct HostLockRecord {
    int16_t type;
    int16_t whence;
    int32_t padding;
    int64_t start;
    int64_t length;
    int32_t pid;
    int32_t tail;
};
static_assert(sizeof(HostLockRecord) == 32, "the 64-bit PowerPC struct flock");
static_assert(offsetof(HostLockRecord, start) == 8, "l_start");
static_assert(offsetof(HostLockRecord, length) == 16, "l_len");
static_assert(offsetof(HostLockRecord, pid) == 24, "l_pid");

struct LockRecordSizes {
    static constexpr uint32_t kLock = 16;    // type, whence, start, length, pid
    static constexpr uint32_t kLock64 = 24;  // the same with 64-bit start and length
};

// Start and length widened with their sign.
void loadSubjectLock(uint32_t address, HostLockRecord* host);
// Type, whence, the low halves of start and length, and the pid.
void storeSubjectLock(uint32_t address, const HostLockRecord& host);
void loadSubjectLock64(uint32_t address, HostLockRecord* host);
void storeSubjectLock64(uint32_t address, const HostLockRecord& host);

#endif
