// bind, connect, accept, accept4, getsockname and getpeername: one address in or out.
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/BoundSocketNames.h"
#include "fuse/syscalls-Slinux/PinnedSocketName.h"
#include "fuse/syscalls-Slinux/SocketUnixNames.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <atomic>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The flags accept4 takes: SOCK_NONBLOCK and SOCK_CLOEXEC.
constexpr uint32_t kAcceptFlags = 0x800 | 0x80000;

int64_t failWith(bool* isError, int64_t errnoValue)
{
    *isError = true;
    return errnoValue;
}

uint64_t hostPointer(const void* p) { return reinterpret_cast<uint64_t>(p); }

// bind with the family alone asks the kernel for a name of five hex digits in the abstract
// namespace. The kernel's choice would lie outside the mapping of abstract names, and the name
// read back would then reach no socket: a name of the same kind is chosen here and bound
// through the mapping, so that it reads back as five hex digits and reaches this socket.
int64_t autobindThroughMapping(ThreadContext* context, bool* isError, uint32_t fd)
{
    constexpr int kAttempts = 64;
    constexpr uint32_t kAbstractRoom = 107;
    static std::atomic<uint32_t> counter{0};
    const uint32_t seed = uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const uint32_t value = (seed + counter.fetch_add(1) * 40503u) & 0xfffff;
        char name[8];
        snprintf(name, sizeof name, "%05x", value);
        CommonSockaddr host = {};
        const uint16_t family = AF_UNIX;
        memcpy(host.bytes, &family, sizeof family);
        bool mapFailed = false;
        const int written = getSafeAbstractName(&mapFailed, name,
                                                reinterpret_cast<char*>(host.bytes + 3), 5,
                                                kAbstractRoom);
        if (mapFailed)
            return failWith(isError, written);
        uint64_t block[6] = {fd, hostPointer(&host), uint64_t(3 + written), 0, 0, 0};
        bool failed = false;
        const int64_t result = SocketFileDescriptor::interruptibleHostCall(
            context, &failed, SocketFileDescriptor::kBind, block);
        if (!failed || result != EADDRINUSE) {
            *isError = failed;
            return result;
        }
    }
    return failWith(isError, EADDRINUSE);
}

bool asksForAutobind(const CommonSockaddr& host, uint32_t hostLength)
{
    uint16_t family;
    memcpy(&family, host.bytes, sizeof family);
    return family == AF_UNIX && hostLength == sizeof family;
}

// bind and connect: an address of up to 128 bytes converted, or none for length 0.
int64_t addressIn(ThreadContext* context, bool* isError, uint32_t subcall, uint32_t fd,
                  uint32_t address, uint32_t length, bool strictFamily)
{
    int32_t type = SocketFileDescriptor::lookUp(context, fd);
    if (type < 0)
        return failWith(isError, EBADF);
    if (length > kSockaddrCapacity)
        return failWith(isError, EINVAL);
    CommonSockaddr host = {};
    uint32_t hostLength = length;
    const bool binding = subcall != SocketFileDescriptor::kConnect;
    PinnedSocketName pinned;
    if (length != 0) {
        int error = SocketFileDescriptor::getSockaddrFromType(
            context, isError, &host, address, type, kSockaddrCapacity, &hostLength,
            strictFamily, &pinned,
            binding ? PinnedSocketName::MADE : PinnedSocketName::LOOKED_UP);
        if (*isError)
            return error;
    }
    if (binding && length != 0 && asksForAutobind(host, hostLength))
        return autobindThroughMapping(context, isError, fd);
    int64_t result;
    if (binding && pinned.bindsFromDirectory()) {
        // No wait: bind only makes the file.
        int error = pinned.bindFromDirectory(int(fd), &host, hostLength);
        *isError = error != 0;
        result = error;
    } else {
        uint64_t block[6] = {fd, hostPointer(&host), hostLength, 0, 0, 0};
        result = SocketFileDescriptor::interruptibleHostCall(context, isError, subcall, block);
    }
    if (binding && !*isError)
        pinned.recordBound(int(fd));
    return result;
}

// The name a socket was bound by through a pinned path: the program's own, written straight to
// the subject's image. The image's whole length, or 0 for another name.
uint32_t programBoundName(uint32_t fd, const CommonSockaddr* host, uint32_t hostLength,
                          uint8_t* image)
{
    uint16_t family;
    memcpy(&family, host->bytes, sizeof family);
    if (family != AF_UNIX || hostLength <= 2 || host->bytes[2] == 0)
        return 0;
    char name[kSockaddrCapacity + 1] = {};
    memcpy(name, host->bytes + 2, hostLength - 2 < kSockaddrCapacity - 2 ? hostLength - 2
                                                                        : kSockaddrCapacity - 2);
    char programName[kSockaddrCapacity] = {};
    if (!boundSocketNames::programNameOfSocket(int(fd), name, programName, sizeof programName))
        return 0;
    memset(image, 0, kSockaddrCapacity);
    image[0] = AF_UNIX;
    return sockaddrs::putProgramName(programName, image);
}

// An image already in the subject's form out to its record and length word: the record gets
// what fits, the length word the whole.
int copyOutImage(ThreadContext* context, uint32_t address, uint32_t lengthWord,
                 const uint8_t* image, uint32_t whole)
{
    if (!theFuse->validateSubjectRange(context, lengthWord, 4, true, true))
        return EFAULT;
    const int64_t subjectLength = loadSubjectS32(lengthWord);
    if (subjectLength < 0)
        return EINVAL;
    const uint32_t n = subjectLength < int64_t(whole) ? uint32_t(subjectLength) : whole;
    if (n != 0 && !theFuse->validateSubjectRange(context, address, n, true, true))
        return EFAULT;
    copyTargetToSubject(image, address, n);
    storeSubjectU32(lengthWord, whole);
    return 0;
}

// getsockname and getpeername: the host's record always asked for.
int64_t addressOut(ThreadContext* context, bool* isError, uint32_t subcall, uint32_t fd,
                   uint32_t address, uint32_t lengthWord)
{
    int32_t type = SocketFileDescriptor::lookUp(context, fd);
    if (type < 0)
        return failWith(isError, EBADF);
    CommonSockaddr host = {};
    uint32_t hostLength = kSockaddrCapacity;
    uint64_t block[6] = {fd, hostPointer(&host), hostPointer(&hostLength), 0, 0, 0};
    int64_t result = SocketFileDescriptor::interruptibleHostCall(context, isError, subcall, block);
    if (*isError || context->restartSyscall)
        return result;
    uint8_t image[kSockaddrCapacity];
    const uint32_t programLength = subcall == SocketFileDescriptor::kGetsockname
                                       ? programBoundName(fd, &host, hostLength, image)
                                       : 0;
    int error = programLength != 0
                    ? copyOutImage(context, address, lengthWord, image, programLength)
                    : SocketFileDescriptor::copyOutAddress(context, address, lengthWord, &host,
                                                           hostLength, type, true);
    return error != 0 ? failWith(isError, error) : result;
}

// The checks the kernel makes on accept's record only after the connection is taken, made
// before it, so that a bad pointer does not cost the peer its connection.
int checkAcceptRecord(ThreadContext* context, uint32_t address, uint32_t lengthWord)
{
    if (!theFuse->validateSubjectRange(context, lengthWord, 4, true, true))
        return EFAULT;
    int64_t length = loadSubjectS32(lengthWord);
    if (length < 0)
        return EINVAL;
    uint32_t record = length > kSockaddrCapacity ? kSockaddrCapacity : uint32_t(length);
    if (record != 0 && !theFuse->validateSubjectRange(context, address, record, true, true))
        return EFAULT;
    return 0;
}

// A bad record is refused before a connection is taken, so that it stays for the next accept;
// but Linux judges the record only after the connection, so what it finds first is answered
// first: ENOTSOCK for a descriptor that is no socket, the host's answer for one that does not
// listen.
int recordRefusal(uint32_t fd, int recordError)
{
    struct stat st;
    if (fstat(int(fd), &st) == 0 && !S_ISSOCK(st.st_mode))
        return ENOTSOCK;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(int(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && !listening) {
        uint64_t block[6] = {fd, 0, 0, 0, 0, 0};
        bool failed = false;
        const int64_t answer =
            SocketFileDescriptor::hostCall(&failed, SocketFileDescriptor::kAccept4, block);
        if (failed)
            return int(answer);
        ::close(int(answer));
    }
    return recordError;
}

int64_t acceptWithFlags(ThreadContext* context, bool* isError, uint32_t fd, uint32_t address,
                        uint32_t lengthWord, uint32_t flags)
{
    int32_t type = SocketFileDescriptor::lookUp(context, fd);
    if (type < 0)
        return failWith(isError, EBADF);
    if ((flags & ~kAcceptFlags) != 0)
        return failWith(isError, EINVAL);
    if (address != 0) {
        int error = checkAcceptRecord(context, address, lengthWord);
        if (error != 0)
            return failWith(isError, recordRefusal(fd, error));
    }
    CommonSockaddr host = {};
    uint32_t hostLength = kSockaddrCapacity;
    uint64_t block[6] = {fd, address != 0 ? hostPointer(&host) : 0,
                         address != 0 ? hostPointer(&hostLength) : 0, flags, 0, 0};
    int64_t result = SocketFileDescriptor::interruptibleHostCall(
        context, isError, SocketFileDescriptor::kAccept4, block);
    if (*isError || context->restartSyscall)
        return result;
    int newFd = int(result);
    int error = 0;
    if (address != 0)
        error = SocketFileDescriptor::copyOutAddress(context, address, lengthWord, &host,
                                                     hostLength, type, true);
    if (error == 0 && !SocketFileDescriptor::fitsTable(context, newFd))
        error = EMFILE;
    if (error != 0) {
        // The kernel drops the connection when the address cannot be handed back.
        ::close(newFd);
        return failWith(isError, error);
    }
    SocketFileDescriptor::registerDescriptor(context, newFd, type);
    return result;
}

} // namespace

int SocketFileDescriptor::copyOutAddress(ThreadContext* context, uint32_t address,
                                         uint32_t lengthWord, const CommonSockaddr* host,
                                         uint32_t hostLength, int32_t type, bool convert)
{
    if (!theFuse->validateSubjectRange(context, lengthWord, 4, true, true))
        return EFAULT;
    int64_t subjectLength = loadSubjectS32(lengthWord);
    // What the subject's form takes, which may be more than the host's (a pinned bound name
    // reads back as the longer world path).
    uint32_t whole = hostLength;
    if (convert) {
        uint8_t image[kSockaddrCapacity];
        const uint32_t bytes = hostLength < kSockaddrCapacity ? hostLength : kSockaddrCapacity;
        whole = sockaddrs::toSubjectByType(host->bytes, bytes, type, image) + (hostLength - bytes);
    }
    int64_t n = subjectLength < int64_t(whole) ? subjectLength : int64_t(whole);
    if (n < 0 || n > int64_t(kSockaddrCapacity))
        return EINVAL;
    if (n == 0) {
        // No room: the length of the subject's form alone, as the kernel tells its own.
        storeSubjectU32(lengthWord, whole);
        return 0;
    }
    if (!theFuse->validateSubjectRange(context, address, uint32_t(n), true, true))
        return EFAULT;
    uint32_t length = hostLength;
    if (convert)
        putSockaddrFromType(address, uint32_t(n), host, type, &length);
    storeSubjectU32(lengthWord, length);
    return 0;
}

bool SocketFileDescriptor::fitsTable(ThreadContext* context, int fd)
{
    return fd >= 0 && context->descriptorTable != nullptr &&
           uint32_t(fd) < context->descriptorTable->capacity;
}

int64_t SocketFileDescriptor::doBind(ThreadContext* context, bool* isError, uint32_t fd,
                                     uint32_t address, uint32_t length, uint32_t, uint32_t,
                                     uint32_t)
{
    return addressIn(context, isError, kBind, fd, address, length, false);
}

int64_t SocketFileDescriptor::doConnect(ThreadContext* context, bool* isError, uint32_t fd,
                                        uint32_t address, uint32_t length, uint32_t, uint32_t,
                                        uint32_t)
{
    return addressIn(context, isError, kConnect, fd, address, length, true);
}

int64_t SocketFileDescriptor::doAccept(ThreadContext* context, bool* isError, uint32_t fd,
                                       uint32_t address, uint32_t lengthWord, uint32_t, uint32_t,
                                       uint32_t)
{
    return acceptWithFlags(context, isError, fd, address, lengthWord, 0);
}

int64_t SocketFileDescriptor::doAccept4(ThreadContext* context, bool* isError, uint32_t fd,
                                        uint32_t address, uint32_t lengthWord, uint32_t flags,
                                        uint32_t, uint32_t)
{
    return acceptWithFlags(context, isError, fd, address, lengthWord, flags);
}

int64_t SocketFileDescriptor::doGetsockname(ThreadContext* context, bool* isError, uint32_t fd,
                                            uint32_t address, uint32_t lengthWord, uint32_t,
                                            uint32_t, uint32_t)
{
    return addressOut(context, isError, kGetsockname, fd, address, lengthWord);
}

int64_t SocketFileDescriptor::doGetpeername(ThreadContext* context, bool* isError, uint32_t fd,
                                            uint32_t address, uint32_t lengthWord, uint32_t,
                                            uint32_t, uint32_t)
{
    return addressOut(context, isError, kGetpeername, fd, address, lengthWord);
}
