// socket, socketpair, listen and shutdown, and what every socket operation shares: the
// descriptor lookup, the two host call forms and the registration of a new socket.
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SocketDescriptorType.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <unistd.h>

#include <initializer_list>

namespace {

constexpr uint64_t kHostSocketcall = 102;
// The type bits the kernel takes besides the type itself: SOCK_NONBLOCK and SOCK_CLOEXEC,
// the same numbers on i386 and PowerPC.
constexpr uint32_t kTypeMask = 0xF;
constexpr uint32_t kTypeFlags = 0x800 | 0x80000;

// The type without its flags; false for other bits above the type (EINVAL, as the kernel).
bool plainType(uint32_t type, int* plain)
{
    if ((type & ~kTypeMask & ~kTypeFlags) != 0)
        return false;
    *plain = int(type & kTypeMask);
    return true;
}

// The code of a socket this process makes. A combination without one (an ICMP ping socket,
// SCTP, AF_ALG, AF_VSOCK, ...) is a plain host descriptor, as an inherited one is: its calls
// go to the host as they are.
int32_t requireSocketType(int domain, int type, int protocol)
{
    int32_t code = getSocketDescriptorType(domain, type, protocol);
    return code < 0 ? int32_t(FD_TYPE_NATIVE) : code;
}

// A host descriptor with no slot in the subject's table could never be used or closed by
// the subject: it is closed again, as a full table.
int64_t tableFull(bool* isError, std::initializer_list<int> made)
{
    for (int fd : made)
        ::close(fd);
    *isError = true;
    return EMFILE;
}

int64_t badDescriptor(bool* isError)
{
    *isError = true;
    return EBADF;
}

} // namespace

int32_t SocketFileDescriptor::lookUp(ThreadContext* context, uint32_t fd)
{
    return descriptorEntries::typeOf(context, int(fd));
}

int64_t SocketFileDescriptor::hostCall(bool* isError, uint32_t subcall, const uint64_t* block)
{
    return int64_t(rawHostSyscall(isError, kHostSocketcall, subcall,
                                  reinterpret_cast<uint64_t>(block)));
}

int64_t SocketFileDescriptor::interruptibleHostCall(ThreadContext* context, bool* isError,
                                                    uint32_t subcall, const uint64_t* block)
{
    uint64_t result = 0;
    interruptibleHostSyscall2(&result, isError, context, kHostSocketcall, subcall,
                              reinterpret_cast<uint64_t>(block));
    return int64_t(result);
}

void SocketFileDescriptor::registerDescriptor(ThreadContext* context, int fd, int32_t code)
{
    char name[BaseFuse::kPathBufferSize];
    getNameFromAnonymousDescriptor(fd, name, sizeof name);
    descriptorEntries::record(context, fd, code, name, 0);
}

int64_t SocketFileDescriptor::doSocket(ThreadContext* context, bool* isError, uint32_t domain,
                                       uint32_t type, uint32_t protocol, uint32_t, uint32_t,
                                       uint32_t)
{
    int plain = 0;
    if (!plainType(type, &plain)) {
        *isError = true;
        return EINVAL;
    }
    uint64_t block[6] = {domain, type, protocol, 0, 0, 0};
    int64_t fd = hostCall(isError, kSocket, block);
    if (*isError)
        return fd;
    if (!fitsTable(context, int(fd)))
        return tableFull(isError, {int(fd)});
    registerDescriptor(context, int(fd), requireSocketType(int(domain), plain, int(protocol)));
    return fd;
}

int64_t SocketFileDescriptor::doSocketpair(ThreadContext* context, bool* isError,
                                           uint32_t domain, uint32_t type, uint32_t protocol,
                                           uint32_t pair, uint32_t, uint32_t)
{
    int plain = 0;
    if (!plainType(type, &plain)) {
        *isError = true;
        return EINVAL;
    }
    // As the kernel: the type's flags, then the pair's place (the numbers are stored there
    // before any socket is made), then the family's and type's errors.
    if (!theFuse->validateSubjectRange(context, pair, 8, false, true)) {
        *isError = true;
        return EFAULT;
    }
    int32_t ends[2] = {-1, -1};
    uint64_t block[6] = {domain, type, protocol, reinterpret_cast<uint64_t>(ends), 0, 0};
    int64_t result = hostCall(isError, kSocketpair, block);
    if (*isError)
        return result;
    if (!fitsTable(context, ends[0]) || !fitsTable(context, ends[1]))
        return tableFull(isError, {ends[0], ends[1]});
    storeSubjectU32(pair, uint32_t(ends[0]));
    storeSubjectU32(pair + 4, uint32_t(ends[1]));
    int32_t code = requireSocketType(int(domain), plain, int(protocol));
    for (int32_t end : ends)
        registerDescriptor(context, end, code);
    return result;
}

int64_t SocketFileDescriptor::doListen(ThreadContext* context, bool* isError, uint32_t fd,
                                       uint32_t backlog, uint32_t, uint32_t, uint32_t, uint32_t)
{
    if (lookUp(context, fd) < 0)
        return badDescriptor(isError);
    uint64_t block[6] = {fd, backlog, 0, 0, 0, 0};
    return hostCall(isError, kListen, block);
}

int64_t SocketFileDescriptor::doShutdown(ThreadContext* context, bool* isError, uint32_t fd,
                                         uint32_t how, uint32_t, uint32_t, uint32_t, uint32_t)
{
    if (lookUp(context, fd) < 0)
        return badDescriptor(isError);
    uint64_t block[6] = {fd, how, 0, 0, 0, 0};
    return hostCall(isError, kShutdown, block);
}
