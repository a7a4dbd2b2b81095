// send and recv: data through a plain buffer, staged between subject memory and the host.
// Netlink sockets carry machine-order records and are not served here yet.
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include <errno.h>

namespace {

constexpr int32_t kTcp = 30;
constexpr int32_t kRawTcp = 32;
constexpr uint32_t kMsgTrunc = 0x20;

bool isNetlink(int32_t code)
{
    return (code >= 42 && code <= 44) || (code >= 53 && code <= 55);
}

uint64_t hostAddress(ThreadContext* context, uint32_t address)
{
    return reinterpret_cast<uint64_t>(subjectToHostAddress(context, address));
}

// The call that the host makes on the subject's own address, so that it reports the fault.
int64_t unstaged(ThreadContext* context, bool* isError, uint32_t subcall, uint32_t fd,
                 uint32_t buffer, uint32_t length, uint32_t flags)
{
    uint64_t block[6] = {fd, hostAddress(context, buffer), length, flags, 0, 0};
    return SocketFileDescriptor::interruptibleHostCall(context, isError, subcall, block);
}

int64_t failWith(bool* isError, int64_t errnoValue)
{
    *isError = true;
    return errnoValue;
}

} // namespace

int64_t SocketFileDescriptor::doSend(ThreadContext* context, bool* isError, uint32_t fd,
                                     uint32_t buffer, uint32_t length, uint32_t flags, uint32_t,
                                     uint32_t)
{
    int32_t code = lookUp(context, fd);
    if (code < 0)
        return failWith(isError, EBADF);
    if (isNetlink(code))
        return failWith(isError, ENOSYS);  // STAND-IN until netlink messages are translated
    // A negative length on TCP sends nothing (a readable buffer assumed); elsewhere the host
    // judges the length.
    if (code == kTcp && int32_t(length) < 0 &&
        theFuse->validateSubjectAddress(context, buffer, true, false)) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "%s: negative length found for TCP socket, returning zero bytes", "doSend");
        return 0;
    }
    if (!theFuse->validateSubjectRange(context, buffer, length, true, false))
        return unstaged(context, isError, kSend, fd, buffer, length, flags);
    unsigned char* staged = allocateTargetIoBufferFromSubject(context, buffer, length);
    uint64_t block[6] = {fd, reinterpret_cast<uint64_t>(staged), length, flags, 0, 0};
    int64_t result = interruptibleHostCall(context, isError, kSend, block);
    freeTargetIoBufferFromSubject(context, staged);
    return result;
}

int64_t SocketFileDescriptor::doRecv(ThreadContext* context, bool* isError, uint32_t fd,
                                     uint32_t buffer, uint32_t length, uint32_t flags, uint32_t,
                                     uint32_t)
{
    int32_t code = lookUp(context, fd);
    if (code < 0)
        return failWith(isError, EBADF);
    if (isNetlink(code))
        return failWith(isError, ENOSYS);  // STAND-IN until netlink messages are translated
    if (!theFuse->validateSubjectRange(context, buffer, length, false, true))
        return unstaged(context, isError, kRecv, fd, buffer, length, flags);
    unsigned char* staged = allocateTargetIoBuffer(context, buffer, length);
    uint64_t block[6] = {fd, reinterpret_cast<uint64_t>(staged), length, flags, 0, 0};
    int64_t result = interruptibleHostCall(context, isError, kRecv, block);
    // A TCP receive with MSG_TRUNC discards the data. On a datagram socket MSG_TRUNC makes the
    // host report the datagram's whole length: no more than the buffer is copied back.
    bool discarded = (flags & kMsgTrunc) != 0 && (code == kTcp || code == kRawTcp);
    int64_t copied = result > int64_t(length) ? int64_t(length) : result;
    // A call stopped for a pending signal has the error flag set: nothing is copied then.
    copyTargetIoBufferToSubject(context, staged, buffer, discarded ? 0 : int32_t(copied),
                                isError);
    return result;
}
