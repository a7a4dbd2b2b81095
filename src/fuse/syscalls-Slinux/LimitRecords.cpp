// Conversions of the limit calls' records.
#include "fuse/syscalls-Slinux/LimitRecords.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/StatRecords.h"

#include <sys/resource.h>

namespace {

// Without this mapping, 0xFFFFFFFF would reach the host as a finite limit one byte short of 4 GiB.
uint64_t widenLimit(uint32_t value) { return value == kX86Unlimited ? kHostUnlimited : value; }

// The comparison comes before the narrowing, so a large host value cannot wrap to a small one:
// with a clamp of 0x7FFFFFFF, the host's unlimited gives 0x7FFFFFFF and 4096 stays 4096.
uint32_t clampLimit(uint64_t value, uint32_t clamp) { return value < clamp ? uint32_t(value) : clamp; }

uint64_t loadSubjectU64(uint32_t address)
{
    // Low word first; the high word is widened before the shift because shifting a 32-bit value by
    // 32 is undefined. Words 1 and 2 give 0x200000001.
    return uint64_t(loadSubjectU32(address)) | (uint64_t(loadSubjectU32(address + 4)) << 32);
}

} // namespace

void loadX86Rlimit(uint32_t address, struct rlimit* host)
{
    host->rlim_cur = widenLimit(loadSubjectU32(address + offsetof(X86Rlimit, rlim_cur)));
    host->rlim_max = widenLimit(loadSubjectU32(address + offsetof(X86Rlimit, rlim_max)));
}

// Not always reversible: with a clamp of 0xFFFFFFFF, a 5 GiB limit is stored as 0xFFFFFFFF, which
// loadX86Rlimit reads back as unlimited.
void storeX86Rlimit(uint32_t address, const struct rlimit* host, uint32_t clamp)
{
    storeSubjectU32(address + offsetof(X86Rlimit, rlim_cur), clampLimit(host->rlim_cur, clamp));
    storeSubjectU32(address + offsetof(X86Rlimit, rlim_max), clampLimit(host->rlim_max, clamp));
}

void loadX86Rlimit64(uint32_t address, struct rlimit* host)
{
    // No widenLimit here: in this record 0xFFFFFFFF is an ordinary finite limit.
    host->rlim_cur = loadSubjectU64(address + offsetof(X86Rlimit64, rlim_cur));
    host->rlim_max = loadSubjectU64(address + offsetof(X86Rlimit64, rlim_max));
}

void storeX86Rlimit64(uint32_t address, const struct rlimit* host)
{
    storeSubjectU64(address + offsetof(X86Rlimit64, rlim_cur), host->rlim_cur);
    storeSubjectU64(address + offsetof(X86Rlimit64, rlim_max), host->rlim_max);
}

void storeX86Rusage(uint32_t address, const struct rusage* host)
{
    // The order is the record's layout, since entry i lands at byte 4 * i: ru_maxrss, entry 4,
    // goes to offset 16.
    const uint64_t hostFields[18] = {
        uint64_t(host->ru_utime.tv_sec), uint64_t(host->ru_utime.tv_usec),
        uint64_t(host->ru_stime.tv_sec), uint64_t(host->ru_stime.tv_usec),
        uint64_t(host->ru_maxrss),       uint64_t(host->ru_ixrss),
        uint64_t(host->ru_idrss),        uint64_t(host->ru_isrss),
        uint64_t(host->ru_minflt),       uint64_t(host->ru_majflt),
        uint64_t(host->ru_nswap),        uint64_t(host->ru_inblock),
        uint64_t(host->ru_oublock),      uint64_t(host->ru_msgsnd),
        uint64_t(host->ru_msgrcv),       uint64_t(host->ru_nsignals),
        uint64_t(host->ru_nvcsw),        uint64_t(host->ru_nivcsw),
    };
    for (uint32_t i = 0; i < 18; ++i)
        storeSubjectU32(address + 4 * i, uint32_t(hostFields[i]));
}
