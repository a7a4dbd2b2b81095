/*
 * Narrows host file-system records into the x86 layouts, writing each field at a fixed offset in
 * subject memory. The two statfs forms differ in the width of their five counts and share
 * storeTail for the rest. The old form cuts its counts to 32 bits without a check, so
 * fitsX86Statfs has to be asked first.
 */
#include "fuse/syscalls-Slinux/FileSystemRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/StatRecords.h"

namespace {

constexpr uint64_t kHighHalf = 0xFFFFFFFF00000000ull;

uint32_t low(int64_t value) { return uint32_t(uint64_t(value)); }
uint32_t low(uint64_t value) { return uint32_t(value); }

// All ones passes because its low half is all ones again; 0x100000000 does not, as it would narrow
// to 0.
bool fitsOrUnknown(uint64_t count)
{
    return count == ~0ull || (count & kHighHalf) == 0;
}

// The fields after the counts are the same in both x86 records, `at` bytes further on.
void storeTail(uint32_t address, const HostStatfsRecord& host)
{
    storeSubjectU32(address, uint32_t(host.fsid[0]));
    storeSubjectU32(address + 4, uint32_t(host.fsid[1]));
    storeSubjectU32(address + 8, low(host.nameLength));
    storeSubjectU32(address + 12, low(host.fragmentSize));
    storeSubjectU32(address + 16, low(host.flags));
    for (uint32_t i = 0; i < 4; ++i)
        storeSubjectU32(address + 20 + 4 * i, low(host.spare[i]));
}

} // namespace

bool fitsX86Statfs(const HostStatfsRecord& host)
{
    // One OR gathers the high bits of all five values, so a single one above 32 bits is enough to
    // refuse the record. A negative size is refused too, since its sign fills the high half.
    const uint64_t sizes = host.blocks | host.freeBlocks | host.availableBlocks |
                           uint64_t(host.blockSize) | uint64_t(host.fragmentSize);
    return (sizes & kHighHalf) == 0 && fitsOrUnknown(host.files) &&
           fitsOrUnknown(host.freeFiles);
}

void storeX86Statfs(uint32_t address, const HostStatfsRecord& host)
{
    storeSubjectU32(address, low(host.type));
    storeSubjectU32(address + 4, low(host.blockSize));
    storeSubjectU32(address + 8, low(host.blocks));
    storeSubjectU32(address + 12, low(host.freeBlocks));
    storeSubjectU32(address + 16, low(host.availableBlocks));
    storeSubjectU32(address + 20, low(host.files));
    storeSubjectU32(address + 24, low(host.freeFiles));
    // Seven words come before the tail, 28 bytes, and the tail's nine words bring the record to
    // 64.
    storeTail(address + 28, host);
}

void storeX86Statfs64(uint32_t address, const HostStatfsRecord& host)
{
    storeSubjectU32(address, low(host.type));
    storeSubjectU32(address + 4, low(host.blockSize));
    storeSubjectU64(address + 8, host.blocks);
    storeSubjectU64(address + 16, host.freeBlocks);
    storeSubjectU64(address + 24, host.availableBlocks);
    storeSubjectU64(address + 32, host.files);
    storeSubjectU64(address + 40, host.freeFiles);
    // Two words and five 64-bit counts put the tail at 8 + 40 = 48, which ends the record at 84
    // bytes.
    storeTail(address + 48, host);
}

void storeX86Ustat(uint32_t address, const HostUstatRecord& host)
{
    storeSubjectU32(address, uint32_t(host.freeBlocks));
    // The inode count keeps its low 32 bits here, with no overflow answer.
    storeSubjectU32(address + 4, low(host.freeInodes));
    // Both names whole, as the kernel copies its cleared record whole.
    for (uint32_t i = 0; i < 6; ++i) {
        storeSubjectU8(address + 8 + i, uint8_t(host.fileSystemName[i]));
        storeSubjectU8(address + 14 + i, uint8_t(host.packName[i]));
    }
}
