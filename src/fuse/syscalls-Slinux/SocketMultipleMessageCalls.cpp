// recvmmsg (both widths) and sendmmsg: each 32-byte mmsghdr is a message header (28 bytes) and
// the length done; every entry goes through recvmsg's or sendmsg's conversion.
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/Utility.h"

#include <errno.h>

namespace {

constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kMaxEntries = 1024;  // the kernel's UIO_MAXIOV
// This bit is acted on in receiveMultiple and stripped from the flags before doRecvmsg sees them;
// kDontWait takes its place from the second entry on.
constexpr uint32_t kWaitForOne = 0x10000;
constexpr uint32_t kDontWait = 0x40;

int64_t failWith(bool* isError, int64_t errnoValue)
{
    *isError = true;
    return errnoValue;
}

// The count done, or the first entry's error (the kernel's answer).
int64_t finish(bool* isError, int64_t done, int64_t error, bool failed)
{
    // Finished entries outrank a later failure: with 3 done and EFAULT on the fourth, the call
    // answers 3 and the error is dropped. An error gets out only when nothing was done.
    if (done > 0) {
        *isError = false;
        return done;
    }
    *isError = failed;
    return failed ? error : 0;
}

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// recvmmsg's time limit: the subject's record and the monotonic time it ends.
struct TimeLimit {
    uint32_t address;
    TimeWidth width;
    // Absolute, in nanoseconds of the monotonic clock; it stays 0 and unread when address is 0,
    // which means no limit.
    int64_t deadline;
};

// finish, and once datagrams came, what is left of the limit goes back to the program (none
// once it has passed), as Linux writes it.
int64_t finishReceiving(ThreadContext* context, bool* isError, int64_t done, int64_t error,
                        bool failed, const TimeLimit& limit)
{
    const int64_t result = finish(isError, done, error, failed);
    // With nothing received, the subject's record keeps the limit it was given.
    if (done == 0 || limit.address == 0)
        return result;
    int64_t left = limit.deadline - Utility::monotonicNanoseconds();
    if (left < 0)
        left = 0;
    struct timespec rest;
    // For example, 1500000000 left becomes 1 second and 500000000 nanoseconds.
    rest.tv_sec = left / kNanosecondsPerSecond;
    rest.tv_nsec = left % kNanosecondsPerSecond;
    // A failed write-back overrides even a positive count, although the datagrams have already
    // been taken.
    if (writeSubjectTimespec(context, limit.address, limit.width, rest) != 0)
        return failWith(isError, EFAULT);
    return result;
}

} // namespace

int64_t SocketFileDescriptor::doSendmmsg(ThreadContext* context, bool* isError, uint32_t fd,
                                         uint32_t vector, uint32_t count, uint32_t flags,
                                         uint32_t, uint32_t)
{
    // Checked here as well as in doSendmsg, because a count of 0 skips the loop and a bad
    // descriptor must still give EBADF.
    if (lookUp(context, fd) < 0)
        return failWith(isError, EBADF);
    // A larger count is cut, not refused, so the caller may see fewer entries done than it asked
    // for.
    if (count > kMaxEntries)
        count = kMaxEntries;
    int64_t done = 0;
    for (; done < int64_t(count); ++done) {
        uint32_t entry = vector + uint32_t(done) * kEntrySize;
        // Asking for write access before the send ensures that a message is not sent when its
        // length could not be stored at offset 28.
        if (!theFuse->validateSubjectRange(context, entry, kEntrySize, true, true))
            return finish(isError, done, EFAULT, true);
        bool failed = false;
        int64_t sent = doSendmsg(context, &failed, fd, entry, flags, 0, 0, 0);
        // A pending restart stops the loop as an error does, leaving this entry's length unwritten
        // and the entry uncounted.
        if (failed || context->restartSyscall)
            return finish(isError, done, sent, failed);
        storeSubjectU32(entry + 28, uint32_t(sent));
    }
    return finish(isError, done, 0, false);
}

int64_t SocketFileDescriptor::doRecvmmsg(ThreadContext* context, bool* isError, uint32_t fd,
                                         uint32_t vector, uint32_t count, uint32_t flags,
                                         uint32_t timeoutAddress, uint32_t)
{
    return receiveMultiple(context, isError, fd, vector, count, flags, timeoutAddress,
                           TimeWidth::kOld);
}

// As the kernel: the time limit is checked after each datagram.
int64_t SocketFileDescriptor::receiveMultiple(ThreadContext* context, bool* isError, uint32_t fd,
                                              uint32_t vector, uint32_t count, uint32_t flags,
                                              uint32_t timeoutAddress, TimeWidth width)
{
    if (lookUp(context, fd) < 0)
        return failWith(isError, EBADF);
    TimeLimit limit = {timeoutAddress, width, 0};
    if (timeoutAddress != 0) {
        struct timespec wanted;
        if (int error = readSubjectTimespec(context, timeoutAddress, width, &wanted))
            return failWith(isError, error);
        if (!isValidTimespec(wanted))
            return failWith(isError, EINVAL);
        // The relative limit becomes a fixed end time once, before the first receive, so time
        // spent on earlier entries counts against later ones.
        limit.deadline = Utility::monotonicNanoseconds() +
                         int64_t(wanted.tv_sec) * kNanosecondsPerSecond + wanted.tv_nsec;
    }
    if (count > kMaxEntries)
        count = kMaxEntries;
    int64_t done = 0;
    for (; done < int64_t(count); ++done) {
        uint32_t entry = vector + uint32_t(done) * kEntrySize;
        if (!theFuse->validateSubjectRange(context, entry, kEntrySize, true, true))
            return finishReceiving(context, isError, done, EFAULT, true, limit);
        // MSG_WAITFORONE: only the first receive may wait.
        uint32_t entryFlags = flags & ~kWaitForOne;
        // With flags 0x10000, entry 0 is received with 0 and entry 1 onwards with 0x40.
        if ((flags & kWaitForOne) != 0 && done > 0)
            entryFlags |= kDontWait;
        bool failed = false;
        int64_t received = doRecvmsg(context, &failed, fd, entry, entryFlags, 0, 0, 0);
        if (failed || context->restartSyscall)
            return finishReceiving(context, isError, done, received, failed, limit);
        storeSubjectU32(entry + 28, uint32_t(received));
        // Looked at after a datagram has arrived, so the limit does not cut short a receive that
        // is already waiting.
        if (limit.address != 0 && Utility::monotonicNanoseconds() >= limit.deadline) {
            // The break skips the loop's own increment, so the datagram just stored is counted by
            // hand.
            ++done;
            break;
        }
    }
    return finishReceiving(context, isError, done, 0, false, limit);
}
