// sendmsg and recvmsg: the 28-byte subject message header becomes the host's, with the
// address, the data vector and the control messages converted; descriptors received with
// SCM_RIGHTS enter the descriptor table.
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketControlMessages.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"
#include "fuse/syscalls-Slinux/PinnedSocketName.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kMaxIovecs = 1024;  // the kernel's UIO_MAXIOV
constexpr uint32_t kCompatFlag = 0x80000000u;
constexpr uint32_t kMsgTrunc = 0x20;
constexpr uint32_t kMsgCtrunc = 0x8;
constexpr int32_t kTcp = 30;
constexpr int32_t kRawTcp = 32;
constexpr uint16_t kNoAddressYet = 0xFFFF;

struct SubjectHeader {
    uint32_t name;
    int32_t nameLength;
    uint32_t iov;
    uint32_t iovCount;
    uint32_t control;
    int32_t controlLength;
    uint32_t flags;
};

int64_t failWith(bool* isError, int64_t errnoValue)
{
    *isError = true;
    return errnoValue;
}

// The header, read and checked as the kernel checks it before anything is allocated. It is
// written back (recvmsg) only after the receive, and the control buffer is read or written
// as far as its pages allow, so neither is checked for the whole here.
int readHeader(ThreadContext* context, uint32_t at, SubjectHeader* h)
{
    if (!theFuse->validateSubjectRange(context, at, kHeaderSize, true, false))
        return EFAULT;
    h->name = loadSubjectU32(at);
    h->nameLength = int32_t(loadSubjectU32(at + 4));
    h->iov = loadSubjectU32(at + 8);
    h->iovCount = loadSubjectU32(at + 12);
    h->control = loadSubjectU32(at + 16);
    h->controlLength = int32_t(loadSubjectU32(at + 20));
    h->flags = loadSubjectU32(at + 24) & ~kCompatFlag;
    if (h->iovCount > kMaxIovecs)
        return EMSGSIZE;
    if (h->name != 0 && h->nameLength < 0)
        return EINVAL;
    if (h->nameLength > int32_t(kSockaddrCapacity))
        h->nameLength = int32_t(kSockaddrCapacity);
    if (h->iovCount != 0 &&
        !theFuse->validateSubjectRange(context, h->iov, h->iovCount * 8, true, false))
        return EFAULT;
    return 0;
}

// How many of the `length` bytes at `address` lie before the first page that cannot be read
// (or written, when `forWriting`); nothing lies beyond 2^32.
uint32_t accessiblePrefix(ThreadContext* context, uint32_t address, uint32_t length,
                          bool forWriting)
{
    static constexpr uint64_t kPage = 4096;
    static constexpr uint64_t kSpaceEnd = uint64_t(1) << 32;
    const uint64_t wanted = uint64_t(address) + length;
    const uint64_t end = wanted < kSpaceEnd ? wanted : kSpaceEnd;
    uint64_t at = address;
    while (at < end &&
           theFuse->validateSubjectAddress(context, uint32_t(at), !forWriting, forWriting))
        at = (at & ~(kPage - 1)) + kPage;
    return uint32_t((at < end ? at : end) - address);
}

// The translator itself copies netlink messages out of and into the buffers: each must be
// wholly accessible (the host is not there to report the fault).
bool buffersAccessible(ThreadContext* context, const TargetIovecArray* array, bool forWriting)
{
    for (uint32_t i = 0; i < array->count; ++i) {
        if (array->lengths[i] != 0 &&
            !theFuse->validateSubjectRange(context, array->bases[i], array->lengths[i],
                                           !forWriting, forWriting))
            return false;
    }
    return true;
}

uint64_t totalLength(const TargetIovecArray* array)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < array->count; ++i)
        total += array->entries[i].iov_len;
    return total;
}

struct Descriptors {
    ThreadContext* context;
};

// A descriptor received for the subject: an entry like one it opened itself, or closed when
// the table has no slot for it.
void deliverDescriptor(int fd, void* opaque)
{
    ThreadContext* context = static_cast<Descriptors*>(opaque)->context;
    if (!SocketFileDescriptor::fitsTable(context, fd)) {
        ::close(fd);
        return;
    }
    char name[BaseFuse::kPathBufferSize];
    uint64_t cached = 0;
    int32_t kind = classifyHostDescriptor(fd, name, sizeof name, &cached);
    descriptorEntries::record(context, fd, kind, name, cached);
}

// The socket's type code with the subject's header read and checked; -1 with *error set when
// the call goes no further (EBADF before the header is looked at).
int32_t startMessageCall(ThreadContext* context, uint32_t fd, uint32_t header, SubjectHeader* h,
                         int* error)
{
    const int32_t type = SocketFileDescriptor::lookUp(context, fd);
    *error = type < 0 ? EBADF : readHeader(context, header, h);
    return *error != 0 ? -1 : type;
}

} // namespace

int64_t SocketFileDescriptor::doSendmsg(ThreadContext* context, bool* isError, uint32_t fd,
                                        uint32_t header, uint32_t flags, uint32_t, uint32_t,
                                        uint32_t)
{
    SubjectHeader h;
    int refusal = 0;
    const int32_t type = startMessageCall(context, fd, header, &h, &refusal);
    if (type < 0)
        return failWith(isError, refusal);
    struct msghdr host = {};
    CommonSockaddr name = {};
    PinnedSocketName pinnedName;
    if (h.name != 0 && h.nameLength > 0) {
        uint32_t length = uint32_t(h.nameLength);
        int error = getSockaddrFromType(context, isError, &name, h.name, type,
                                        kSockaddrCapacity, &length, true, &pinnedName,
                                        PinnedSocketName::LOOKED_UP);
        if (*isError) {
            // TCP ignores the name (unless it connects with it): it gets zeros, never stale
            // bytes.
            if (type != kTcp)
                return error;
            *isError = false;
            memset(&name, 0, sizeof name);
            length = uint32_t(h.nameLength);
        }
        host.msg_name = &name;
        host.msg_namelen = length;
    }
    uint32_t controlSize = 0;
    uint8_t* control = nullptr;
    // A length past INT_MAX is refused as the kernel refuses it.
    if (h.controlLength < 0)
        return failWith(isError, ENOBUFS);
    if (h.controlLength > 0) {
        // The messages as far as they can be read; the kernel's first walk tells a length
        // word it cannot read (EFAULT) from a bad one (EINVAL) before the rest is read.
        const uint32_t length = uint32_t(h.controlLength);
        uint8_t* subjectControl = static_cast<uint8_t*>(calloc(length, 1));
        if (subjectControl == nullptr)
            return failWith(isError, ENOMEM);
        const uint32_t readable = h.control == 0 ? 0
                                                 : accessiblePrefix(context, h.control, length,
                                                                    false);
        copySubjectToTarget(h.control, subjectControl, readable);
        // A null buffer holds no message at all, whatever its length.
        int error = h.control == 0 ? EINVAL
                                   : controlMessages::firstWalk(subjectControl, length, readable);
        if (error == 0)
            error = controlMessages::hostSize(subjectControl, length, &controlSize);
        if (error == 0) {
            control = static_cast<uint8_t*>(calloc(controlSize ? controlSize : 1, 1));
            if (control == nullptr)
                error = ENOMEM;
            else
                controlMessages::toHost(subjectControl, uint32_t(h.controlLength), control);
        }
        free(subjectControl);
        if (error != 0)
            return failWith(isError, error);
        host.msg_control = controlSize != 0 ? control : nullptr;
        host.msg_controllen = controlSize;
    }
    uint64_t result = 0;
    TargetIovecArray* array =
        allocateTargetIovecArrayFromSubject(context, isError, &result, h.iov, h.iovCount);
    uint8_t* joined = nullptr;
    uint8_t* converted = nullptr;
    struct iovec single = {};
    if (!*isError) {
        host.msg_iov = array->entries;
        host.msg_iovlen = array->count;
        if (isNetlinkDescriptorType(type)) {
            // The messages may span the buffers: they are joined, then converted whole.
            uint64_t total = totalLength(array);
            joined = static_cast<uint8_t*>(malloc(total ? total : 1));
            converted = static_cast<uint8_t*>(malloc(total ? total : 1));
            if (!buffersAccessible(context, array, false)) {
                *isError = true;
                result = EFAULT;
            } else if (joined == nullptr || converted == nullptr) {
                *isError = true;
                result = ENOMEM;
            } else {
                uint64_t at = 0;
                for (uint32_t i = 0; i < array->count; ++i) {
                    memcpy(joined + at, array->entries[i].iov_base, array->entries[i].iov_len);
                    at += array->entries[i].iov_len;
                }
                getNetlinkBufferUsingTargetAddresses(type, converted, joined, total);
                single.iov_base = converted;
                single.iov_len = total;
                host.msg_iov = &single;
                host.msg_iovlen = 1;
            }
        }
        host.msg_flags = int(h.flags);
        if (!*isError) {
            uint64_t block[6] = {fd, reinterpret_cast<uint64_t>(&host), flags & ~kCompatFlag,
                                 0, 0, 0};
            result = uint64_t(interruptibleHostCall(context, isError, kSendmsg, block));
        }
    }
    free(joined);
    free(converted);
    free(control);
    freeTargetIovecArrayFromSubject(context, array);
    return int64_t(result);
}

int64_t SocketFileDescriptor::doRecvmsg(ThreadContext* context, bool* isError, uint32_t fd,
                                        uint32_t header, uint32_t flags, uint32_t, uint32_t,
                                        uint32_t)
{
    SubjectHeader h;
    int refusal = 0;
    const int32_t type = startMessageCall(context, fd, header, &h, &refusal);
    if (type < 0)
        return failWith(isError, refusal);
    flags &= ~kCompatFlag;
    struct msghdr host = {};
    CommonSockaddr name = {};
    uint16_t marker = kNoAddressYet;
    memcpy(name.bytes, &marker, 2);
    if (h.name != 0) {
        host.msg_name = &name;
        host.msg_namelen = kSockaddrCapacity;
    }
    // Room for every control message the subject's buffer can take in the host's wider
    // layout; what does not fit the subject's buffer is cut after the receive.
    uint32_t subjectControl = h.control != 0 && h.controlLength > 0 ? uint32_t(h.controlLength) : 0;
    uint8_t* control = nullptr;
    if (subjectControl != 0) {
        uint32_t hostControl = subjectControl * 2 + 32;
        control = static_cast<uint8_t*>(calloc(hostControl, 1));
        if (control == nullptr)
            return failWith(isError, ENOMEM);
        host.msg_control = control;
        host.msg_controllen = hostControl;
    }
    uint64_t result = 0;
    TargetIovecArray* array = allocateTargetIovecArray(context, isError, &result, h.iov,
                                                       h.iovCount);
    bool netlink = isNetlinkDescriptorType(type);
    uint8_t* received = nullptr;
    struct iovec single = {};
    uint64_t total = *isError ? 0 : totalLength(array);
    if (!*isError) {
        host.msg_iov = array->entries;
        host.msg_iovlen = array->count;
        if (netlink) {
            received = static_cast<uint8_t*>(malloc(total ? total : 1));
            if (!buffersAccessible(context, array, true)) {
                *isError = true;
                result = EFAULT;
            } else if (received == nullptr) {
                *isError = true;
                result = ENOMEM;
            }
            single.iov_base = received;
            single.iov_len = total;
            host.msg_iov = &single;
            host.msg_iovlen = 1;
        }
    }
    if (!*isError) {
        uint64_t block[6] = {fd, reinterpret_cast<uint64_t>(&host), flags, 0, 0, 0};
        result = uint64_t(interruptibleHostCall(context, isError, kRecvmsg, block));
    }
    bool done = !*isError && !context->restartSyscall;
    // As the kernel: the message is taken, then a header or name that cannot be written
    // fails the call.
    if (done && (!theFuse->validateSubjectRange(context, header, kHeaderSize, false, true) ||
                 (h.name != 0 && h.nameLength > 0 &&
                  !theFuse->validateSubjectRange(context, h.name, uint32_t(h.nameLength), false,
                                                 true)))) {
        done = false;
        *isError = true;
        result = EFAULT;
    }
    if (done) {
        uint32_t nameLength = host.msg_namelen;
        memcpy(&marker, name.bytes, 2);
        if (h.name != 0 && nameLength != 0 && marker != kNoAddressYet) {
            // The subject's form may be longer than the host's (a pinned bound name): the
            // whole buffer may take it.
            putSockaddrFromType(h.name, uint32_t(h.nameLength), &name, type, &nameLength);
        }
        if (h.name != 0)
            storeSubjectU32(header + 4, nameLength);
        bool truncated = false;
        uint32_t written = 0;
        if (subjectControl != 0) {
            // The kernel writes the messages until a page refuses them: what lies beyond is
            // cut as if the buffer ended there.
            const uint32_t room = accessiblePrefix(context, h.control, subjectControl, true);
            uint8_t* image = static_cast<uint8_t*>(calloc(subjectControl, 1));
            Descriptors descriptors = {context};
            if (image != nullptr) {
                written = controlMessages::toSubject(control, host.msg_controllen, image, room,
                                                     &truncated, deliverDescriptor, &descriptors);
                copyTargetToSubject(image, h.control, written);
                free(image);
            }
        }
        storeSubjectU32(header + 20, written);
        storeSubjectU32(header + 24, uint32_t(host.msg_flags) | (truncated ? kMsgCtrunc : 0));
        if (netlink) {
            // The converted messages are spread over the subject's buffers in order.
            uint64_t count = result < total ? result : total;
            uint8_t* converted = static_cast<uint8_t*>(malloc(count ? count : 1));
            count = converted ? putNetlinkBufferUsingTargetAddresses(type, converted, received,
                                                                     count)
                              : 0;
            uint64_t at = 0;
            for (uint32_t i = 0; i < array->count && at < count; ++i) {
                uint64_t piece = array->entries[i].iov_len;
                if (piece > count - at)
                    piece = count - at;
                memcpy(array->entries[i].iov_base, converted + at, piece);
                at += piece;
            }
            free(converted);
            result = count;
        }
    }
    free(received);
    free(control);
    bool discarded = (flags & kMsgTrunc) != 0 && (type == kTcp || type == kRawTcp);
    if (discarded) {
        freeTargetIovecArray(context, array);
    } else {
        uint64_t copied = result < total ? result : total;
        copyTargetIovecArrayToSubject(context, array, isError, *isError ? 0 : copied);
    }
    return int64_t(result);
}
