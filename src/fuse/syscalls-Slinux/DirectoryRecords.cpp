// Directory records in the subject's little-endian layouts.
#include "fuse/syscalls-Slinux/DirectoryRecords.h"

#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/syscalls-Slinux/DirectoryPositions.h"

#include <string.h>
#include <sys/stat.h>

namespace {

// Goes through memcpy, so the field may sit at any alignment in the byte buffer.
uint64_t load64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }
uint16_t load16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
// Stores the low `width` bytes, lowest first, and silently drops the rest: 0x12345 with width 2
// becomes 45 23. Callers check an inode against 32 bits before storing it in 4 bytes.
void put(uint8_t* p, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

constexpr uint64_t kReiserfsMagic = 0x52654973;
constexpr uint8_t kSymlinkType = 10;  // DT_LNK

// The inode (and for getdents64 the type) of the host object an escape symlink stands for.
bool escapeTarget(const char* directory, const char* name, uint64_t* inode, uint8_t* type)
{
    struct stat target;
    // On false, `inode` and `type` stay untouched, so callers load the record's own values first.
    // On true, the mode's file-type bits shifted down give the DT_ value: S_IFDIR, 0040000,
    // becomes 4, DT_DIR.
    if (directory == nullptr || !isEscapeSymlinkEntry(directory, name, &target))
        return false;
    *inode = target.st_ino;
    *type = uint8_t((target.st_mode >> 12) & 0xF);
    return true;
}

} // namespace

// Returns the bytes converted. `resume` follows the last converted record's next position, so
// after an overflow a seek there rereads the refused entry; if the first record is refused, it
// keeps the caller's value.
uint32_t convertGetdents(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory,
                         DirectoryPositionForm form, bool* overflowed, uint64_t* resume)
{
    *overflowed = false;
    uint32_t offset = 0;
    while (offset + 18 < total) {
        const uint8_t* record = host + offset;
        const uint16_t length = load16(record + 16);
        // A length of at least 20 keeps the name bound below positive and the loop advancing.
        if (length < 20 || offset + length > total)
            break;
        const char* name = reinterpret_cast<const char*>(record + 18);
        // 18 header bytes and the closing type byte are not name: a 24-byte record leaves at most
        // 5.
        const size_t nameLength = strnlen(name, length - 19);
        uint64_t inode = load64(record);
        uint8_t ignored;
        escapeTarget(directory, name, &inode, &ignored);
        // A 32-bit caller's getdents stops at an inode it cannot show, this record unread.
        if (inode > 0xffffffffu) {
            *overflowed = true;
            break;
        }
        uint8_t* subject = out + offset;
        // The subject's header is 8 bytes shorter, so the name moves forward; the zeros terminate
        // it and fill the gap before the type byte.
        memset(subject, 0, length);
        put(subject, inode, 4);
        put(subject + 4, directoryPositions::shown(form, load64(record + 8)), 4);
        put(subject + 8, length, 2);
        memcpy(subject + 10, name, nameLength);
        subject[length - 1] = record[length - 1];  // the type byte ends both records
        *resume = load64(record + 8);
        offset += length;
    }
    return offset;
}

void convertGetdents64(const uint8_t* host, uint8_t* out, uint32_t total, const char* directory,
                       uint64_t magic, DirectoryPositionForm form)
{
    const bool everyEntry = magic == 0 || magic == kReiserfsMagic;
    for (uint32_t offset = 0; offset + 19 < total;) {
        const uint8_t* record = host + offset;
        const uint16_t length = load16(record + 16);
        if (length < 20 || offset + length > total)
            break;
        const char* name = reinterpret_cast<const char*>(record + 19);
        uint64_t inode = load64(record);
        uint8_t type = record[18];
        // Elsewhere only symlink records cost a lookup. When every entry is looked up, a match
        // replaces the inode but the type stays as recorded.
        if (everyEntry || type == kSymlinkType) {
            uint8_t targetType = type;
            if (escapeTarget(directory, name, &inode, &targetType) && !everyEntry)
                type = targetType;
        }
        uint8_t* subject = out + offset;
        // Both layouts agree here, so name and padding carry over unchanged.
        memcpy(subject, record, length);
        put(subject, inode, 8);
        put(subject + 8, directoryPositions::shown(form, load64(record + 8)), 8);
        put(subject + 16, length, 2);
        subject[18] = type;
        offset += length;
    }
}

uint32_t convertReaddir(const uint8_t* host, uint8_t* out, uint32_t count, const char* directory,
                        DirectoryPositionForm form, bool* overflowed)
{
    *overflowed = false;
    const uint16_t nameLength = load16(host + 16);
    // Inode 4, position 4, length 2, then name and zero byte: "abc" takes 14.
    const uint32_t size = 10 + uint32_t(nameLength) + 1;
    if (size > count)
        return 0;
    const char* name = reinterpret_cast<const char*>(host + 18);
    uint64_t inode = load64(host);
    uint8_t ignored;
    escapeTarget(directory, name, &inode, &ignored);
    if (inode > 0xffffffffu) {
        *overflowed = true;
        // Zero also means the record exceeds `count`; `overflowed` tells the two apart.
        return 0;
    }
    put(out, inode, 4);
    put(out + 4, directoryPositions::shown(form, load64(host + 8)), 4);
    put(out + 8, nameLength, 2);
    memcpy(out + 10, name, nameLength);
    out[10 + nameLength] = '\0';
    return size;
}

