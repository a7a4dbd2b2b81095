/*
 * Adapts two host answers for a 32-bit program: the release string is cut in place, and the
 * sysinfo figures are scaled by one common shift that mem_unit makes up for.
 */
#include "fuse/syscalls-Slinux/SystemInformationRecords.h"

#include "fuse/common/ReleaseText.h"

#include <string.h>
#include <sys/sysinfo.h>

namespace {

// Position of the highest set bit counted from 1, and 0 for 0: 5 (binary 101) gives 3.
uint32_t significantBits(uint64_t value)
{
    uint32_t bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

} // namespace

void SystemInformationRecords::cutRelease(char* release, uint32_t capacity)
{
    const size_t length = strnlen(release, capacity);
    const size_t kept = keptReleaseLength(release, length);
    // An unterminated release that is kept whole fills the buffer, and the NUL would land one byte
    // past it.
    if (kept < capacity)
        release[kept] = '\0';
}

SystemInformationRecords::X86Sysinfo SystemInformationRecords::narrowSysinfo(
    const struct sysinfo& host)
{
    const uint64_t figures[8] = {host.totalram,  host.freeram,  host.sharedram, host.bufferram,
                                 host.totalswap, host.freeswap, host.totalhigh, host.freehigh};
    uint64_t largestUpper = 0;
    for (uint64_t figure : figures) {
        if ((figure >> 32) > largestUpper)
            largestUpper = figure >> 32;
    }
    // One shift serves all eight because they share one mem_unit. With 6 GiB as the largest figure
    // and mem_unit 1, the upper half is 1, so the shift is 1: 3221225472 units of 2 bytes.
    const uint32_t shift = significantBits(largestUpper);
    uint32_t narrowed[8];
    for (int i = 0; i < 8; ++i)
        narrowed[i] = uint32_t(figures[i] >> shift);

    X86Sysinfo out;
    out.uptime = int32_t(host.uptime);
    for (int i = 0; i < 3; ++i)
        out.loads[i] = uint32_t(host.loads[i]);
    out.totalram = narrowed[0];
    out.freeram = narrowed[1];
    out.sharedram = narrowed[2];
    out.bufferram = narrowed[3];
    out.totalswap = narrowed[4];
    out.freeswap = narrowed[5];
    out.totalhigh = narrowed[6];
    out.freehigh = narrowed[7];
    out.procs = host.procs;
    // The shift reaches 32 when a figure has bit 63 set; shifting a 32-bit value that far is
    // undefined, so 0 is stored.
    out.memUnit = shift < 32 ? host.mem_unit << shift : 0;
    return out;
}
