// send, recv, sendto and recvfrom: data through a plain buffer, staged between subject memory
// and the host; netlink messages are rewritten on the way; sendto and recvfrom carry one
// address each.
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"
#include "fuse/syscalls-Slinux/PinnedSocketName.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

constexpr int32_t kTcp = 30;
constexpr int32_t kRawTcp = 32;
constexpr uint32_t kMsgTrunc = 0x20;
constexpr uint16_t kNoAddressYet = 0xFFFF;

uint64_t hostAddress(ThreadContext* context, uint32_t address)
{
    return reinterpret_cast<uint64_t>(subjectToHostAddress(context, address));
}

uint64_t hostPointer(const void* p) { return reinterpret_cast<uint64_t>(p); }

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

// Linux finds the socket before it touches the buffer or the address: a refused buffer or
// address of a descriptor that is no socket answers ENOTSOCK. Asked only on those paths.
bool isHostSocket(uint32_t fd)
{
    struct stat st;
    return fstat(int(fd), &st) != 0 || S_ISSOCK(st.st_mode);
}

// The host record of sendto's address: none for a null pointer or length 0.
int sendAddress(ThreadContext* context, bool* isError, int32_t type, uint32_t address,
                uint32_t length, CommonSockaddr* host, uint32_t* hostLength,
                PinnedSocketName* pinned)
{
    *hostLength = 0;
    if (address == 0)
        return 0;
    if (length > kSockaddrCapacity) {
        *isError = true;
        return EINVAL;
    }
    *hostLength = length;
    if (length == 0)
        return 0;
    return SocketFileDescriptor::getSockaddrFromType(context, isError, host, address, type,
                                                     kSockaddrCapacity, hostLength, true, pinned,
                                                     PinnedSocketName::LOOKED_UP);
}

int64_t sendData(ThreadContext* context, bool* isError, uint32_t subcall, uint32_t fd,
                 uint32_t buffer, uint32_t length, uint32_t flags, uint32_t address,
                 uint32_t addressLength)
{
    int32_t code = SocketFileDescriptor::lookUp(context, fd);
    if (code < 0)
        return failWith(isError, EBADF);
    // A negative length on TCP sends nothing (a readable buffer assumed); elsewhere the host
    // judges the length.
    if (code == kTcp && int32_t(length) < 0 &&
        theFuse->validateSubjectAddress(context, buffer, true, false)) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "%s: negative length found for TCP socket, returning zero bytes", "doSend");
        return 0;
    }
    if (!theFuse->validateSubjectRange(context, buffer, length, true, false)) {
        if (!isHostSocket(fd))
            return failWith(isError, ENOTSOCK);
        return unstaged(context, isError, subcall, fd, buffer, length, flags);
    }
    CommonSockaddr host = {};
    uint32_t hostLength = 0;
    PinnedSocketName pinned;
    int error = sendAddress(context, isError, code, address, addressLength, &host, &hostLength,
                            &pinned);
    if (*isError)
        return isHostSocket(fd) ? error : ENOTSOCK;
    bool netlink = isNetlinkDescriptorType(code);
    unsigned char* staged = nullptr;
    uint8_t* converted = nullptr;
    if (netlink) {
        // Both copies are the translator's own: the subject's bytes are read once.
        uint8_t* source = static_cast<uint8_t*>(malloc(length ? length : 1));
        converted = static_cast<uint8_t*>(malloc(length ? length : 1));
        if (source == nullptr || converted == nullptr) {
            free(source);
            free(converted);
            return failWith(isError, ENOMEM);
        }
        copySubjectToTarget(buffer, source, length);
        getNetlinkBufferUsingTargetAddresses(code, converted, source, length);
        free(source);
    } else {
        staged = allocateTargetIoBufferFromSubject(context, buffer, length);
        if (staged == nullptr)
            return failWith(isError, ENOMEM);
    }
    uint64_t data = netlink ? hostPointer(converted) : hostPointer(staged);
    uint64_t block[6] = {fd, data, length, flags, address != 0 ? hostPointer(&host) : 0,
                         hostLength};
    int64_t result = SocketFileDescriptor::interruptibleHostCall(context, isError, subcall,
                                                                 block);
    if (netlink)
        free(converted);
    else
        freeTargetIoBufferFromSubject(context, staged);
    return result;
}

int64_t receiveData(ThreadContext* context, bool* isError, uint32_t subcall, uint32_t fd,
                    uint32_t buffer, uint32_t length, uint32_t flags, uint32_t address,
                    uint32_t lengthWord)
{
    int32_t code = SocketFileDescriptor::lookUp(context, fd);
    if (code < 0)
        return failWith(isError, EBADF);
    if (!theFuse->validateSubjectRange(context, buffer, length, false, true)) {
        if (!isHostSocket(fd))
            return failWith(isError, ENOTSOCK);
        return unstaged(context, isError, subcall, fd, buffer, length, flags);
    }
    bool netlink = isNetlinkDescriptorType(code);
    uint8_t* received = nullptr;
    if (netlink) {
        received = static_cast<uint8_t*>(malloc(length ? length : 1));
        if (received == nullptr)
            return failWith(isError, ENOMEM);
    }
    unsigned char* staged = allocateTargetIoBuffer(context, buffer, length);
    if (staged == nullptr) {
        free(received);
        return failWith(isError, ENOMEM);
    }
    CommonSockaddr host = {};
    uint16_t marker = kNoAddressYet;
    memcpy(host.bytes, &marker, 2);
    uint32_t hostLength = kSockaddrCapacity;
    uint64_t block[6] = {fd, netlink ? hostPointer(received) : hostPointer(staged), length,
                         flags, address != 0 ? hostPointer(&host) : 0,
                         address != 0 ? hostPointer(&hostLength) : 0};
    int64_t result = SocketFileDescriptor::interruptibleHostCall(context, isError, subcall,
                                                                 block);
    // A datagram cut by MSG_TRUNC reports its whole length: no more than the buffer is used.
    int64_t copied = result > int64_t(length) ? int64_t(length) : result;
    if (!*isError && !context->restartSyscall && address != 0) {
        memcpy(&marker, host.bytes, 2);
        bool wroteAddress = result > 0 && marker != kNoAddressYet;
        int error = SocketFileDescriptor::copyOutAddress(context, address, lengthWord, &host,
                                                         hostLength, code, wroteAddress);
        if (error != 0) {
            *isError = true;
            result = error;
        }
    }
    if (netlink && !*isError) {
        copied = int64_t(putNetlinkBufferUsingTargetAddresses(code, staged, received,
                                                              uint64_t(copied)));
        if (result <= int64_t(length))
            result = copied;
    }
    free(received);
    // A TCP receive with MSG_TRUNC discards the data.
    bool discarded = (flags & kMsgTrunc) != 0 && (code == kTcp || code == kRawTcp);
    // A call stopped for a pending signal has the error flag set: nothing is copied then.
    copyTargetIoBufferToSubject(context, staged, buffer, discarded ? 0 : int32_t(copied),
                                isError);
    return result;
}

} // namespace

// The four entry points: each names its host sub-call and whether it carries an address.
#define HELIART_DATA_ENTRY(name, transfer, subcall, addressed)                                 \
    int64_t SocketFileDescriptor::name(ThreadContext* context, bool* isError, uint32_t fd,    \
                                       uint32_t buffer, uint32_t length, uint32_t flags,      \
                                       uint32_t address, uint32_t addressWord)                \
    {                                                                                         \
        return transfer(context, isError, subcall, fd, buffer, length, flags,                \
                        addressed ? address : 0, addressed ? addressWord : 0);               \
    }
HELIART_DATA_ENTRY(doSend, sendData, kSend, false)
HELIART_DATA_ENTRY(doSendto, sendData, kSendto, true)
HELIART_DATA_ENTRY(doRecv, receiveData, kRecv, false)
HELIART_DATA_ENTRY(doRecvfrom, receiveData, kRecvfrom, true)
#undef HELIART_DATA_ENTRY
