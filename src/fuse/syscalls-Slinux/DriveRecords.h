// The PowerPC kernel's records of the block, drive, floppy and VFAT requests, and their i386
// layouts: the host's `long` fields are 8 bytes where the subject has 4.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DRIVERECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DRIVERECORDS_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stddef.h>
#include <stdint.h>

struct HostDriveGeometry {
    uint8_t heads;
    uint8_t sectors;
    uint16_t cylinders;
    uint64_t start;
};
static_assert(sizeof(HostDriveGeometry) == 16 && offsetof(HostDriveGeometry, start) == 8,
              "struct hd_geometry of the 64-bit kernel");

struct HostFloppyParameters {
    uint32_t size, sect, head, track, stretch;
    uint8_t gap, rate, spec1, fmtGap;
    uint64_t name;
};
static_assert(sizeof(HostFloppyParameters) == 32 && offsetof(HostFloppyParameters, name) == 24,
              "struct floppy_struct of the 64-bit kernel");

struct HostVfatRecord {
    uint64_t ino;
    uint64_t off;
    uint16_t reclen;
    char name[256];
};
static_assert(sizeof(HostVfatRecord) == 280 && offsetof(HostVfatRecord, name) == 18,
              "struct __fat_dirent of the 64-bit kernel");

// The i386 layouts, by offset.
struct SubjectDriveLayout {
    static constexpr uint32_t kGeometrySize = 8;        // u8 heads, u8 sectors, u16, u32 start
    static constexpr uint32_t kGeometryStart = 4;
    static constexpr uint32_t kFloppySize = 28;         // five u32, four bytes, u32 name
    static constexpr uint32_t kFloppyName = 24;
    static constexpr uint32_t kVfatRecordSize = 268;    // u32 ino, u32 off, u16 reclen, name
    static constexpr uint32_t kVfatName = 10;
    static constexpr uint32_t kVfatNameSize = 256;
    static constexpr uint32_t kDriveIdSize = 512;
};

// The 512-byte drive identify record, the same layout on both sides: bytes and strings copied,
// 16-, 32- and 64-bit fields stored little-endian.
void storeHostDriveId(SubjectAddress at, const uint8_t* host);

#endif
