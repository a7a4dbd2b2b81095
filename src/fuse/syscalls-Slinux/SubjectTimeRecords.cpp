// Conversions of the subject's timespec, itimerspec and timex records in both widths.
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <string.h>

namespace {

// Converts time records between subject memory and host structures, the width choosing offsets and
// sign handling. An itimerspec is two timespec conversions in a row, and a timex is walked slot by
// slot with ints and longs told apart. The plain loads and stores take an address whose range has
// been validated with the matching byte count; the read and write forms do both steps for a
// timespec.
constexpr long kNanosecondsPerSecond = 1000000000;

uint64_t loadSubjectU64(uint32_t at)
{
    return uint64_t(loadSubjectU32(at)) | (uint64_t(loadSubjectU32(at + 4)) << 32);
}

void storeSubjectU64(uint32_t at, uint64_t value)
{
    storeSubjectU32(at, uint32_t(value));
    storeSubjectU32(at + 4, uint32_t(value >> 32));
}

// The timex fields, 21 of them: each has an 8-byte slot on the host and in the 64-bit record.
// modes, status, shift and tai are ints at the start of theirs; the rest are longs.
constexpr uint32_t kTimexFields = 21;
constexpr uint32_t kOldTimexBytes = 128;

// Picks out the slots where only four of the eight bytes carry a value; the other half is padding
// and must not be read as part of the number.
bool isTimexInt(uint32_t field)
{
    return field == 0 || field == 5 || field == 14 || field == 20;
}

} // namespace

uint32_t timespecBytes(TimeWidth width)
{
    return width == TimeWidth::kOld ? 8 : 16;
}

void loadSubjectTimespec(uint32_t at, TimeWidth width, struct timespec* host)
{
    if (width == TimeWidth::kOld) {
        host->tv_sec = loadSubjectS32(at);
        host->tv_nsec = loadSubjectS32(at + 4);
        return;
    }
    host->tv_sec = int64_t(loadSubjectU64(at));
    // The high word is not read, so leftovers there cannot matter. Being unsigned, 0xFFFFFFFF
    // arrives as 4294967295, not -1, and isValidTimespec still refuses it.
    host->tv_nsec = long(loadSubjectU32(at + 8));
}

void storeSubjectTimespec(uint32_t at, TimeWidth width, const struct timespec& host)
{
    if (width == TimeWidth::kOld) {
        storeSubjectU32(at, uint32_t(host.tv_sec));
        storeSubjectU32(at + 4, uint32_t(host.tv_nsec));
        return;
    }
    storeSubjectU64(at, uint64_t(int64_t(host.tv_sec)));
    storeSubjectU64(at + 8, uint64_t(int64_t(host.tv_nsec)));
}

int readSubjectTimespec(ThreadContext* t, uint32_t at, TimeWidth width, struct timespec* host)
{
    if (!theFuse->validateSubjectRange(t, at, timespecBytes(width), true, false))
        return EFAULT;
    loadSubjectTimespec(at, width, host);
    return 0;
}

int writeSubjectTimespec(ThreadContext* t, uint32_t at, TimeWidth width,
                         const struct timespec& host)
{
    if (!theFuse->validateSubjectRange(t, at, timespecBytes(width), false, true))
        return EFAULT;
    storeSubjectTimespec(at, width, host);
    return 0;
}

bool isValidTimespec(const struct timespec& time)
{
    return time.tv_sec >= 0 && time.tv_nsec >= 0 && time.tv_nsec < kNanosecondsPerSecond;
}

uint32_t itimerspecBytes(TimeWidth width)
{
    return 2 * timespecBytes(width);
}

void loadSubjectItimerspec(uint32_t at, TimeWidth width, HostTimerSetting* host)
{
    loadSubjectTimespec(at, width, &host->interval);
    // The second timespec follows without a gap, at offset 8 in the old width and 16 in time64.
    loadSubjectTimespec(at + timespecBytes(width), width, &host->value);
}

void storeSubjectItimerspec(uint32_t at, TimeWidth width, const HostTimerSetting& host)
{
    storeSubjectTimespec(at, width, host.interval);
    storeSubjectTimespec(at + timespecBytes(width), width, host.value);
}

uint32_t timexBytes(TimeWidth width)
{
    return width == TimeWidth::kOld ? kOldTimexBytes : kHostTimexBytes;
}

void loadSubjectTimex(uint32_t at, TimeWidth width, HostTimex* host)
{
    // Clears what the loop does not fill: the upper halves of the int slots and the 40 bytes
    // behind the 21 slots (208 - 168).
    memset(host->bytes, 0, sizeof host->bytes);
    for (uint32_t i = 0; i < kTimexFields; ++i) {
        uint8_t* slot = host->bytes + 8 * i;
        if (isTimexInt(i)) {
            // Old fields are packed four bytes apart: field 5 sits at offset 20 there, at 40 in
            // the wide record.
            const uint32_t at32 = width == TimeWidth::kOld ? at + 4 * i : at + 8 * i;
            const uint32_t value = loadSubjectU32(at32);
            memcpy(slot, &value, 4);
            continue;
        }
        // Old longs are sign-extended, so 0xFFFFFFFF fills the host slot as -1.
        const int64_t value = width == TimeWidth::kOld ? loadSubjectS32(at + 4 * i)
                                                       : int64_t(loadSubjectU64(at + 8 * i));
        memcpy(slot, &value, 8);
    }
}

void storeSubjectTimex(uint32_t at, TimeWidth width, const HostTimex& host)
{
    // The padding after the fields is left as the program gave it.
    for (uint32_t i = 0; i < kTimexFields; ++i) {
        const uint8_t* slot = host.bytes + 8 * i;
        if (isTimexInt(i)) {
            uint32_t value = 0;
            memcpy(&value, slot, 4);
            // Four bytes go out in either width; in the wide record the other half of the slot
            // keeps the program's bytes.
            storeSubjectU32(width == TimeWidth::kOld ? at + 4 * i : at + 8 * i, value);
            continue;
        }
        int64_t value = 0;
        memcpy(&value, slot, 8);
        if (width == TimeWidth::kOld)
            storeSubjectU32(at + 4 * i, uint32_t(value));
        else
            storeSubjectU64(at + 8 * i, uint64_t(value));
    }
}
