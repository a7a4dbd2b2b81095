// The socket ioctl families that add little to the common requests: local, packet and IPv6
// sockets, IPX, and the tun device.
#include "fuse/syscalls-Slinux/IoctlFamilies.h"
#include "fuse/syscalls-Slinux/SocketIoctlRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>

using namespace socketIoctl;

namespace {

// The common requests, else the family's refusal.
SyscallReturn commonOrRefuse(ThreadContext* t, bool* isError, const char* family, int fd,
                             int request, SubjectAddress argument)
{
    long result = 0;
    // True means the common handler took the request, so its result is returned as it stands and
    // refuse is not reached.
    if (doCommonSocketIoctl(t, isError, &result, fd, request, argument))
        return SyscallReturn(result);
    return refuse(isError, family, fd, request, argument);
}

// Serves both address requests: a set converts the subject's address before the host call, a get
// stores the host's answer after it. The whole record is checked first, so neither path checks its
// own accesses.
SyscallReturn ipxInterfaceAddress(ThreadContext* t, bool* isError, int fd, int request,
                                  SubjectAddress argument)
{
    if (!recordUsable(t, argument, kSubjectIfreqSize, true))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostIfreqSize];
    startHostIfreq(host, argument);
    const bool setting = request == 0x8916;
    if (setting)
        ipxAddressToHost(argument + kUnion, host + kUnion);
    const SyscallReturn result = callHost(isError, fd, uint32_t(request), host);
    // A failed get leaves the subject's record untouched. On success the 16-bit word at 0 and the
    // 32-bit word at 4 go through the number accessors, and the six bytes at 8 are copied in
    // order; bytes 2 and 3 keep what the subject had there.
    if (!*isError && !setting) {
        storeSubjectU16(argument + kUnion, hostU16(host, kUnion));
        storeSubjectU32(argument + kUnion + 4, hostU32(host, kUnion + 4));
        copyTargetToSubject(host + kUnion + 8, argument + kUnion + 8, 6);
    }
    return result;
}

// SIOCAIPXITFCRT and SIOCAIPXPRISLFT: one byte, by pointer.
SyscallReturn ipxFlagByte(ThreadContext* t, bool* isError, int fd, int request,
                          SubjectAddress argument)
{
    if (!recordUsable(t, argument, 1, false))
        return failSyscall(isError, EFAULT);
    // The host gets a pointer to this local copy, not to subject memory. A single byte needs no
    // conversion, and nothing is copied back.
    uint8_t flag = loadSubjectU8(argument);
    return callHost(isError, fd, uint32_t(request), &flag);
}

// SIOCIPXCFGDATA: the two configuration bytes.
SyscallReturn ipxConfiguration(ThreadContext* t, bool* isError, int fd, SubjectAddress argument)
{
    if (!recordUsable(t, argument, 2, true))
        return failSyscall(isError, EFAULT);
    uint8_t bytes[2] = {};
    const SyscallReturn result = callHost(isError, fd, 0x89E2, bytes);
    // The two bytes reach the subject only when the call succeeds; after an error its buffer stays
    // as it was.
    if (!*isError)
        copyTargetToSubject(bytes, argument, 2);
    return result;
}

} // namespace

SyscallReturn doUnixSocketIoctl(ThreadContext* t, bool* isError, int fd, int request,
                                SubjectAddress argument)
{
    return commonOrRefuse(t, isError, "doUnixSocketIoctl", fd, request, argument);
}

SyscallReturn doPacketSocketIoctl(ThreadContext* t, bool* isError, int fd, int request,
                                  SubjectAddress argument)
{
    return commonOrRefuse(t, isError, "doPacketSocketIoctl", fd, request, argument);
}

SyscallReturn doInet6SocketIoctl(ThreadContext* t, bool* isError, int fd, int request,
                                 SubjectAddress argument)
{
    // Tested before the common requests, so they never see it; the argument is not examined, and
    // even a bad pointer gives EINVAL here.
    if (uint32_t(request) == 0x8919)  // SIOCGIFBRDADDR: IPv6 has no broadcast address
        return failSyscall(isError, EINVAL);
    return commonOrRefuse(t, isError, "doInet6SocketIoctl", fd, request, argument);
}

SyscallReturn doIPXSocketIoctl(ThreadContext* t, bool* isError, int fd, int request,
                               SubjectAddress argument)
{
    long result = 0;
    // The common requests come first: the switch below sees only what they decline.
    if (doCommonSocketIoctl(t, isError, &result, fd, request, argument))
        return SyscallReturn(result);
    switch (uint32_t(request)) {
    case 0x8915:
    case 0x8916:
        return ipxInterfaceAddress(t, isError, fd, request, argument);
    case 0x890B:
        return doRouteEntryIoctl(t, isError, fd, request, argument, true);
    case 0x89E0:
    case 0x89E1:
        return ipxFlagByte(t, isError, fd, request, argument);
    case 0x89E2:
        return ipxConfiguration(t, isError, fd, argument);
    default:
        return refuse(isError, "doIPXSocketIoctl", fd, request, argument);
    }
}

SyscallReturn doTunSocketIoctl(ThreadContext* t, bool* isError, int fd, int request,
                               SubjectAddress argument)
{
    long result = 0;
    if (doCommonSocketIoctl(t, isError, &result, fd, request, argument))
        return SyscallReturn(result);
    constexpr uint32_t kSetInterface = 0x400454CA;      // TUNSETIFF, x86 encoding
    // Only the direction bits differ: 0x400454CA and 0x800454CA share the low part 0x000454CA, so
    // the host number is a constant and not the subject's request passed on.
    constexpr uint32_t kHostSetInterface = 0x800454CA;  // PowerPC's write bit is 0x80000000
    if (uint32_t(request) != kSetInterface)
        return refuse(isError, "doTunSocketIoctl", fd, request, argument);
    // The size field in the request number says 4 bytes, but the argument is a whole interface
    // record, so that is the size checked.
    if (!recordUsable(t, argument, kSubjectIfreqSize, true))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostIfreqSize];
    startHostIfreq(host, argument);
    setHostU16(host, kUnion, loadSubjectU16(argument + kUnion));
    const SyscallReturn answer = callHost(isError, fd, kHostSetInterface, host);
    // The kernel writes back the name it chose, for example tun0 for a requested tun%d, and the
    // subject needs it to address the interface. The flags are not copied back.
    if (!*isError)
        copyTargetToSubject(host, argument, kNameSize);
    return answer;
}
