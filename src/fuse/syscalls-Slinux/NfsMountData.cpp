/*
 * Converts the record in three steps: thirteen 32-bit words, two 16-bit values, then the byte
 * runs. Together they cover bytes 0 to 421 except 84 to 91, which are never written and keep the
 * caller's zeros.
 */
#include "fuse/syscalls-Slinux/NfsMountData.h"

#include <string.h>

namespace {

// version, fd; flags to acdirmax; namlen, bsize.
const uint32_t kWordOffsets[] = {0, 4, 40, 44, 48, 52, 56, 60, 64, 68, 72, 348, 352};
constexpr uint32_t kFamily = 76;
constexpr uint32_t kRootSize = 356;
// Byte runs that keep their order: old_root; port and address; hostname; the handle's data.
struct Run {
    uint32_t offset;
    uint32_t length;
};
const Run kUnchanged[] = {{8, 32}, {78, 6}, {92, 256}, {358, 64}};

uint32_t littleWord(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// memcpy stores the value in the host's own order and needs no alignment of p.
void storeHostWord(uint8_t* p, uint32_t value) { memcpy(p, &value, 4); }

void storeHostHalf(const uint8_t* from, uint8_t* to)
{
    // Bytes 02 00 give the value 2.
    const uint16_t value = uint16_t(from[0] | from[1] << 8);
    memcpy(to, &value, 2);
}

} // namespace

void convertNfsMountData(const uint8_t* subject, uint8_t* host)
{
    for (uint32_t offset : kWordOffsets)
        storeHostWord(host + offset, littleWord(subject + offset));
    storeHostHalf(subject + kFamily, host + kFamily);
    storeHostHalf(subject + kRootSize, host + kRootSize);
    for (const Run& run : kUnchanged)
        memcpy(host + run.offset, subject + run.offset, run.length);
}
