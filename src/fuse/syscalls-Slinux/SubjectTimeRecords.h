// The subject's time records in their two widths: the 32-bit ones of the old calls and the
// 64-bit ones of the time64 calls (i386 403 to 423), each kind converted here alone. Loads and
// stores do not check the address: callers validate the record's whole range first (or use the
// read and write forms, which answer EFAULT).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTTIMERECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SUBJECTTIMERECORDS_H

#include <stdint.h>
#include <time.h>

class ThreadContext;

// Old: two signed 32-bit words per timespec, sign-extended in, low 32 bits out. Time64: 64-bit
// seconds and nanoseconds, of which only the low word counts on the way in, unsigned, as a
// 64-bit kernel reads it for a 32-bit program.
enum class TimeWidth : uint8_t { kOld, kTime64 };

// timespec
uint32_t timespecBytes(TimeWidth width);
void loadSubjectTimespec(uint32_t at, TimeWidth width, struct timespec* host);
void storeSubjectTimespec(uint32_t at, TimeWidth width, const struct timespec& host);
// 0, or EFAULT when the record cannot be read (written); nothing is read (written) then.
int readSubjectTimespec(ThreadContext* t, uint32_t at, TimeWidth width, struct timespec* host);
int writeSubjectTimespec(ThreadContext* t, uint32_t at, TimeWidth width,
                         const struct timespec& host);
// Whether nanoseconds lie in 0 to 999,999,999 and seconds are not negative: the kernel's test of
// a time it is to wait or set.
bool isValidTimespec(const struct timespec& time);

// itimerspec: the interval, then the time to the next expiry, as the host's record is.
struct HostTimerSetting {
    struct timespec interval;
    struct timespec value;
};
static_assert(sizeof(HostTimerSetting) == 2 * sizeof(struct timespec),
              "the host reads two timespec records");
uint32_t itimerspecBytes(TimeWidth width);
void loadSubjectItimerspec(uint32_t at, TimeWidth width, HostTimerSetting* host);
void storeSubjectItimerspec(uint32_t at, TimeWidth width, const HostTimerSetting& host);

// timex: the old x86 record (128 bytes: 21 words, then padding) or the 64-bit one of
// clock_adjtime64 (208 bytes), which has the host's own layout in little-endian bytes.
constexpr uint32_t kHostTimexBytes = 208;
struct HostTimex {
    alignas(8) uint8_t bytes[kHostTimexBytes];
};
uint32_t timexBytes(TimeWidth width);
void loadSubjectTimex(uint32_t at, TimeWidth width, HostTimex* host);
void storeSubjectTimex(uint32_t at, TimeWidth width, const HostTimex& host);

#endif
