// recvmmsg and sendmmsg: each 32-byte mmsghdr is a message header (28 bytes) and the length
// done; every entry goes through recvmsg's or sendmsg's conversion.
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/Utility.h"

#include <errno.h>

namespace {

constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kMaxEntries = 1024;  // the kernel's UIO_MAXIOV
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
    if (done > 0) {
        *isError = false;
        return done;
    }
    *isError = failed;
    return failed ? error : 0;
}

} // namespace

int64_t SocketFileDescriptor::doSendmmsg(ThreadContext* context, bool* isError, uint32_t fd,
                                         uint32_t vector, uint32_t count, uint32_t flags,
                                         uint32_t, uint32_t)
{
    if (lookUp(context, fd) < 0)
        return failWith(isError, EBADF);
    if (count > kMaxEntries)
        count = kMaxEntries;
    int64_t done = 0;
    for (; done < int64_t(count); ++done) {
        uint32_t entry = vector + uint32_t(done) * kEntrySize;
        if (!theFuse->validateSubjectRange(context, entry, kEntrySize, true, true))
            return finish(isError, done, EFAULT, true);
        bool failed = false;
        int64_t sent = doSendmsg(context, &failed, fd, entry, flags, 0, 0, 0);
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
    if (lookUp(context, fd) < 0)
        return failWith(isError, EBADF);
    // The 32-bit timespec: checked after each datagram, as the kernel checks it.
    int64_t deadline = 0;
    bool timed = timeoutAddress != 0;
    if (timed) {
        if (!theFuse->validateSubjectRange(context, timeoutAddress, 8, true, false))
            return failWith(isError, EFAULT);
        int64_t seconds = loadSubjectS32(timeoutAddress);
        int64_t nanoseconds = loadSubjectS32(timeoutAddress + 4);
        if (seconds < 0 || nanoseconds < 0 || nanoseconds >= 1000000000)
            return failWith(isError, EINVAL);
        deadline = Utility::monotonicNanoseconds() + seconds * 1000000000 + nanoseconds;
    }
    if (count > kMaxEntries)
        count = kMaxEntries;
    int64_t done = 0;
    for (; done < int64_t(count); ++done) {
        uint32_t entry = vector + uint32_t(done) * kEntrySize;
        if (!theFuse->validateSubjectRange(context, entry, kEntrySize, true, true))
            return finish(isError, done, EFAULT, true);
        // MSG_WAITFORONE: only the first receive may wait.
        uint32_t entryFlags = flags & ~kWaitForOne;
        if ((flags & kWaitForOne) != 0 && done > 0)
            entryFlags |= kDontWait;
        bool failed = false;
        int64_t received = doRecvmsg(context, &failed, fd, entry, entryFlags, 0, 0, 0);
        if (failed || context->restartSyscall)
            return finish(isError, done, received, failed);
        storeSubjectU32(entry + 28, uint32_t(received));
        if (timed && Utility::monotonicNanoseconds() >= deadline) {
            ++done;
            break;
        }
    }
    return finish(isError, done, 0, false);
}
