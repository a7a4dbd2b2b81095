// x86 stat records: each built little-endian in a host image, then copied to subject memory in
// one run.
#include "fuse/syscalls-Slinux/StatRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <string.h>

namespace {

// Turns a host 64-bit stat record into the bytes of one of three x86 layouts. Each writer fills a
// zeroed image at fixed offsets and copies it out once, so the gaps between fields reach the
// subject as zeros. The two older writers test the values that must fit before they build
// anything, and leave subject memory alone when they refuse; the 64-bit writer has no refusal.
constexpr uint32_t kOwnerOverflow = 65534;

class Image {
public:
    // The buffer has room for the largest layout; `size_` only limits how many bytes are copied
    // out. Offsets are not checked, so each put must stay inside the chosen layout.
    explicit Image(uint32_t size) : size_(size) { memset(bytes_, 0, sizeof bytes_); }
    void put16(uint32_t offset, uint64_t value) { put(offset, value, 2); }
    void put32(uint32_t offset, uint64_t value) { put(offset, value, 4); }
    void put64(uint32_t offset, uint64_t value) { put(offset, value, 8); }
    void storeAt(uint32_t address) const { copyTargetToSubject(bytes_, address, size_); }

private:
    void put(uint32_t offset, uint64_t value, int width)
    {
        // Shifting gives little-endian bytes on any host and drops what exceeds the width: put16
        // of 0x12345 stores 45 23.
        for (int i = 0; i < width; ++i)
            bytes_[offset + i] = uint8_t(value >> (8 * i));
    }
    uint8_t bytes_[StatRecordSizes::kStat64];
    uint32_t size_;
};

// An id that needs more than 16 bits becomes 65534 instead of being cut: 65536 cut to 16 bits
// would be 0, which is root.
uint32_t owner16(uint64_t id) { return id < 65536 ? uint32_t(id) : kOwnerOverflow; }

SyscallReturn overflow(bool* isError)
{
    *isError = true;
    return EOVERFLOW;
}

} // namespace

uint32_t oldDeviceEncoding(uint64_t hostDevice)
{
    const uint32_t d = uint32_t(hostDevice);
    // Bits 20 to 27 are folded onto bits 8 to 15: 0x00100801 gives 0x0801 | 0x0100 = 0x0901.
    return (d & 0xFFFF) | ((d >> 12) & 0xFF00);
}

SyscallReturn putStat(bool* isError, uint32_t address, const TargetStat64* st)
{
    // The cast makes a negative size huge, so it is refused too. A size of exactly 0xFFFFFFFF
    // still fits.
    if (st->st_ino > 0xFFFFFFFFull || st->st_nlink > 0xFFFF || uint64_t(st->st_size) > 0xFFFFFFFFull)
        return overflow(isError);
    Image image(StatRecordSizes::kStat);
    image.put32(0, oldDeviceEncoding(st->st_dev));
    image.put32(4, st->st_ino);
    image.put16(8, st->st_mode);
    image.put16(10, st->st_nlink);
    image.put16(12, owner16(st->st_uid));
    image.put16(14, owner16(st->st_gid));
    image.put32(16, oldDeviceEncoding(st->st_rdev));
    image.put32(20, uint64_t(st->st_size));
    image.put32(24, uint64_t(st->st_blksize));
    image.put32(28, uint64_t(st->st_blocks));
    image.put32(32, uint64_t(st->st_atim.tv_sec));
    image.put32(36, uint64_t(st->st_atim.tv_nsec));
    image.put32(40, uint64_t(st->st_mtim.tv_sec));
    image.put32(44, uint64_t(st->st_mtim.tv_nsec));
    image.put32(48, uint64_t(st->st_ctim.tv_sec));
    image.put32(52, uint64_t(st->st_ctim.tv_nsec));
    image.storeAt(address);
    return 0;
}

SyscallReturn putOldStat(bool* isError, uint32_t address, const TargetStat64* st)
{
    // The inode field has only 16 bits here, so inode 65536 is refused although putStat accepts
    // it.
    if (st->st_ino > 0xFFFF || st->st_nlink > 0xFFFF || uint64_t(st->st_size) > 0xFFFFFFFFull)
        return overflow(isError);
    Image image(StatRecordSizes::kOldStat);
    image.put16(0, oldDeviceEncoding(st->st_dev));
    image.put16(2, st->st_ino);
    image.put16(4, st->st_mode);
    image.put16(6, st->st_nlink);
    image.put16(8, owner16(st->st_uid));
    image.put16(10, owner16(st->st_gid));
    image.put16(12, oldDeviceEncoding(st->st_rdev));
    // Bytes 14 and 15 stay zero so that the 32-bit size starts on a multiple of four.
    image.put32(16, uint64_t(st->st_size));
    image.put32(20, uint64_t(st->st_atim.tv_sec));
    image.put32(24, uint64_t(st->st_mtim.tv_sec));
    image.put32(28, uint64_t(st->st_ctim.tv_sec));
    image.storeAt(address);
    return 0;
}

void putStat64(uint32_t address, const TargetStat64* st)
{
    Image image(StatRecordSizes::kStat64);
    image.put64(0, st->st_dev);
    // Only the low 32 bits fit here; the full inode number goes to offset 88.
    image.put32(12, st->st_ino);
    image.put32(16, st->st_mode);
    image.put32(20, st->st_nlink);
    image.put32(24, st->st_uid);
    image.put32(28, st->st_gid);
    image.put64(32, st->st_rdev);
    image.put64(44, uint64_t(st->st_size));
    image.put32(52, uint64_t(st->st_blksize));
    image.put32(56, uint64_t(st->st_blocks));  // the upper half stays zero
    image.put32(64, uint64_t(st->st_atim.tv_sec));
    image.put32(68, uint64_t(st->st_atim.tv_nsec));
    image.put32(72, uint64_t(st->st_mtim.tv_sec));
    image.put32(76, uint64_t(st->st_mtim.tv_nsec));
    image.put32(80, uint64_t(st->st_ctim.tv_sec));
    image.put32(84, uint64_t(st->st_ctim.tv_nsec));
    image.put64(88, st->st_ino);
    image.storeAt(address);
}

void storeSubjectU64(uint32_t address, uint64_t value)
{
    // The low word goes first: 0x100000002 is stored as 2, then 1.
    storeSubjectU32(address, uint32_t(value));
    storeSubjectU32(address + 4, uint32_t(value >> 32));
}
