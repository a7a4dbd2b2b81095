// Lock records between the x86 little-endian layouts and the host's struct flock.
#include "fuse/syscalls-Slinux/LockRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/StatRecords.h"

namespace {

// Read as two words, low half first, so the address needs no 8-byte alignment; the 64-bit fields
// of the lock record start at offsets 4 and 12.
uint64_t loadU64(uint32_t address)
{
    return uint64_t(loadSubjectU32(address)) | uint64_t(loadSubjectU32(address + 4)) << 32;
}

// Type and whence sit at the same offsets in both x86 layouts. The reset comes first because it
// clears the whole record, padding and tail included; the callers then fill in the rest.
void loadHead(uint32_t address, HostLockRecord* host)
{
    *host = HostLockRecord();
    host->type = int16_t(loadSubjectU16(address));
    host->whence = int16_t(loadSubjectU16(address + 2));
}

} // namespace

void loadSubjectLock(uint32_t address, HostLockRecord* host)
{
    loadHead(address, host);
    // The sign matters for a start relative to whence: 0xFFFFFFF6 must arrive as -10, not as
    // 4294967286.
    host->start = loadSubjectS32(address + 4);
    host->length = loadSubjectS32(address + 8);
    host->pid = int32_t(loadSubjectU32(address + 12));
}

void storeSubjectLock(uint32_t address, const HostLockRecord& host)
{
    storeSubjectU16(address, uint16_t(host.type));
    storeSubjectU16(address + 2, uint16_t(host.whence));
    // A start of -10 goes back as 0xFFFFFFF6, while 0x100000010 keeps only 0x10.
    storeSubjectU32(address + 4, uint32_t(host.start));
    storeSubjectU32(address + 8, uint32_t(host.length));
    storeSubjectU32(address + 12, uint32_t(host.pid));
}

void loadSubjectLock64(uint32_t address, HostLockRecord* host)
{
    loadHead(address, host);
    // Start follows whence directly at offset 4, whereas the host record has padding there and
    // start at 8, so the fields are converted one by one.
    host->start = int64_t(loadU64(address + 4));
    host->length = int64_t(loadU64(address + 12));
    host->pid = int32_t(loadSubjectU32(address + 20));
}

void storeSubjectLock64(uint32_t address, const HostLockRecord& host)
{
    storeSubjectU16(address, uint16_t(host.type));
    storeSubjectU16(address + 2, uint16_t(host.whence));
    storeSubjectU64(address + 4, uint64_t(host.start));
    storeSubjectU64(address + 12, uint64_t(host.length));
    storeSubjectU32(address + 20, uint32_t(host.pid));
}
