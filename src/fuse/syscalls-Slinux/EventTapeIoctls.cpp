// The input-event family (device name, capability bitmaps, exclusive grab) and the magnetic-
// tape family. Bitmaps come from the host as 64-bit big-endian words; reversing the bytes of
// each word gives the i386 order, where bit n lies in byte n / 8.
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The two size fields differ in width: i386 can state 16383 bytes, the host only 8191. A subject's
// length is therefore capped or refused before it goes into a host request.
constexpr uint32_t kSubjectSizeMask = 0x3fff0000;  // i386: 14 size bits from bit 16
constexpr uint32_t kHostSizeLimit = 0x1fff;        // PowerPC: 13 size bits
// The direction bits are the reverse of i386's, where 0x80000000 means read and 0x40000000 means
// write, so a subject's request number can't be passed on as it stands.
constexpr uint32_t kHostRead = 0x40000000;
constexpr uint32_t kHostWrite = 0x80000000;
constexpr uint32_t kEventType = 0x4500;

struct HostTapeStatus {
    uint64_t type, resid, dsreg, gstat, erreg;
    int32_t fileno;
    int32_t blkno;
};
static_assert(sizeof(HostTapeStatus) == 48 && offsetof(HostTapeStatus, fileno) == 40,
              "struct mtget of the 64-bit kernel");

// Two padding bytes follow op on both sides, so the subject's record has the same offsets and only
// the byte order differs.
struct HostTapeOperation {
    int16_t op;
    int32_t count;
};
static_assert(sizeof(HostTapeOperation) == 8 && offsetof(HostTapeOperation, count) == 4,
              "struct mtop");

// Five 4-byte longs and two 4-byte ints, against the host's 48 bytes with 8-byte longs.
constexpr uint32_t kSubjectTapeStatusSize = 28;

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

bool writable(ThreadContext* thread, SubjectArg at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, false, true);
}

// The size must not exceed kHostSizeLimit, or it spills into the direction bits. Reading 96 bytes
// of number 0x21 gives 0x40604521.
uint32_t hostEventRequest(uint32_t direction, uint32_t size, uint32_t nr)
{
    return direction | (size << 16) | kEventType | nr;
}

SyscallReturn readEventBitmap(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t len,
                              uint32_t nr, SubjectArg at)
{
    if (!writable(thread, at, len))
        return failSyscall(isError, EFAULT);
    // Whole words are requested because the reversal below works on 8 bytes at a time: a length of
    // 5 becomes 8. A length of 8191 rounds to 8192, which the host's field can't hold, so it drops
    // to 8184.
    uint32_t size = (len + 7) / 8 * 8;
    if (size > kHostSizeLimit)
        size = kHostSizeLimit / 8 * 8;  // the most the host's size field can ask for
    // The 8 spare bytes keep the allocation nonzero when the length is 0, so a null result means
    // only that memory ran out.
    uint8_t* host = static_cast<uint8_t*>(calloc(1, size + 8));
    uint8_t* subject = static_cast<uint8_t*>(calloc(1, size + 8));
    if (host == nullptr || subject == nullptr) {
        free(host);
        free(subject);
        return failSyscall(isError, ENOMEM);
    }
    const SyscallReturn result =
        hostIoctl(isError, fd, hostEventRequest(kHostRead, size, nr), address(host));
    if (!*isError) {
        // Bit 30 of a host word lies in byte 4 of its big-endian form and moves to byte 3, where
        // i386 looks for it.
        for (uint32_t word = 0; word < size; word += 8) {
            for (uint32_t i = 0; i < 8; ++i)
                subject[word + i] = host[word + 7 - i];
        }
        // Copies no more than the subject asked for, even when the request was rounded up. Bytes
        // the host left unfilled arrive as zeros, and beyond 8184 the subject's buffer stays
        // untouched.
        copyTargetToSubject(subject, at, len < size ? len : size);
    }
    free(host);
    free(subject);
    return result;
}

SyscallReturn readEventName(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t len,
                            SubjectArg at)
{
    if (!writable(thread, at, len))
        return failSyscall(isError, EFAULT);
    // Text needs no word reversal, so the length is capped but not rounded.
    const uint32_t size = len < kHostSizeLimit ? len : kHostSizeLimit;
    char* name = static_cast<char*>(calloc(1, size + 1));
    if (name == nullptr)
        return failSyscall(isError, ENOMEM);
    const SyscallReturn result =
        hostIoctl(isError, fd, hostEventRequest(kHostRead, size, 0x06), address(name));
    if (!*isError) {
        // Through the first zero byte, never past the subject's buffer.
        for (uint32_t i = 0; i < size; ++i) {
            storeSubjectU8(at + i, uint8_t(name[i]));
            if (name[i] == '\0')
                break;
        }
    }
    free(name);
    return result;
}

SyscallReturn tapeOperation(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg at)
{
    if (!theFuse->validateSubjectRange(thread, at, sizeof(HostTapeOperation), true, false))
        return failSyscall(isError, EFAULT);
    HostTapeOperation operation = {int16_t(loadSubjectU16(at)), int32_t(loadSubjectU32(at + 4))};
    return hostIoctl(isError, fd, 0x80086d01, address(&operation));
}

SyscallReturn tapeStatus(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg at)
{
    if (!writable(thread, at, kSubjectTapeStatusSize))
        return failSyscall(isError, EFAULT);
    HostTapeStatus status = {};
    const SyscallReturn result = hostIoctl(isError, fd, 0x40306d02, address(&status));
    if (!*isError) {
        // Each long keeps its low 32 bits, so a host value of -1 still reads as -1 in the subject.
        const uint64_t words[] = {status.type, status.resid, status.dsreg, status.gstat,
                                  status.erreg};
        for (uint32_t i = 0; i < 5; ++i)
            storeSubjectU32(at + 4 * i, uint32_t(words[i]));
        storeSubjectU32(at + 20, uint32_t(status.fileno));
        storeSubjectU32(at + 24, uint32_t(status.blkno));
    }
    return result;
}

// The host writes an 8-byte block number, too wide for the subject's 4-byte long, so it lands in a
// local first and its low half is stored.
SyscallReturn tapePosition(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg at)
{
    if (!writable(thread, at, 4))
        return failSyscall(isError, EFAULT);
    uint64_t block = 0;
    const SyscallReturn result = hostIoctl(isError, fd, 0x40086d03, address(&block));
    if (!*isError)
        storeSubjectU32(at, uint32_t(block));
    return result;
}

} // namespace

SyscallReturn doEventIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                           SubjectArg request, SubjectArg argument)
{
    const uint32_t len = (request & kSubjectSizeMask) >> 16;
    // With the size bits cleared, one label matches a request of any length: 0x80604521 gives
    // length 96 and selects 0x80004521.
    switch (request & ~kSubjectSizeMask) {
    case 0x80004506: return readEventName(thread, isError, fd, len, argument);
    case 0x80004519:  // EVIOCGLED
    case 0x80004520:  // EVIOCGBIT(0)
    case 0x80004521:  // EVIOCGBIT(EV_KEY)
    case 0x80004522:  // EVIOCGBIT(EV_REL)
    case 0x80004531:  // EVIOCGBIT(EV_LED)
        return readEventBitmap(thread, isError, fd, len, request & 0xff, argument);
    // Since the argument is a value and not an address, it goes to the host without a range check.
    // A length too large for the host's field falls through to the refusal.
    case 0x40004590:  // EVIOCGRAB: the argument is the grab flag itself
        if (len <= kHostSizeLimit)
            return hostIoctl(isError, fd, hostEventRequest(kHostWrite, len, 0x90), argument);
        break;
    default: break;
    }
    return refuseUnknownIoctl(isError, "doEventIoctl", fd, request, argument);
}

// Tape records have fixed sizes, so the whole request number must match, size bits included.
SyscallReturn doMagTapeIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                             SubjectArg request, SubjectArg argument)
{
    switch (request) {
    case 0x40086d01: return tapeOperation(thread, isError, fd, argument);   // MTIOCTOP
    case 0x801c6d02: return tapeStatus(thread, isError, fd, argument);      // MTIOCGET
    case 0x80046d03: return tapePosition(thread, isError, fd, argument);    // MTIOCPOS
    default: return refuseUnknownIoctl(isError, "doMagTapeIoctl", fd, request, argument);
    }
}
