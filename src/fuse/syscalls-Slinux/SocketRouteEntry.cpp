// Route entries (SIOCADDRT, SIOCDELRT): the subject's 84-byte rtentry becomes the host's
// 120-byte one, with a host copy of the device name.
#include "fuse/syscalls-Slinux/SocketIoctlRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <string.h>

using namespace socketIoctl;

namespace {

constexpr uint32_t kSubjectSize = 84;
constexpr uint32_t kHostSize = 120;
constexpr uint32_t kDeviceNameSize = 16;

// The device name's first 15 bytes, up to its end; false when a byte of it cannot be read.
bool readDeviceName(ThreadContext* t, SubjectAddress name, char* out)
{
    memset(out, 0, kDeviceNameSize);
    for (uint32_t i = 0; i + 1 < kDeviceNameSize; ++i) {
        if (!theFuse->validateSubjectRange(t, name + i, 1, true, false))
            return false;
        out[i] = char(loadSubjectU8(name + i));
        if (out[i] == '\0')
            break;
    }
    return true;
}

} // namespace

SyscallReturn doRouteEntryIoctl(ThreadContext* t, bool* isError, int fd, int request,
                                SubjectAddress argument, bool ipx)
{
    if (!recordUsable(t, argument, kSubjectSize, false))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostSize] = {};
    if (ipx) {
        ipxAddressToHost(argument + 4, host + 8);
        ipxAddressToHost(argument + 20, host + 24);
    } else {
        inetAddressToHost(argument + 4, host + 8);
        inetAddressToHost(argument + 20, host + 24);
        inetAddressToHost(argument + 36, host + 40);
    }
    setHostU16(host, 56, loadSubjectU16(argument + 52));
    copySubjectToTarget(argument + 60, host + 72, 2);  // rt_tos, rt_class
    setHostU16(host, 80, loadSubjectU16(argument + 64));
    setHostU64(host, 96, loadSubjectU32(argument + 72));
    setHostU64(host, 104, loadSubjectU32(argument + 76));
    setHostU16(host, 112, loadSubjectU16(argument + 80));
    char device[kDeviceNameSize];
    const SubjectAddress deviceName = loadSubjectU32(argument + 68);
    if (deviceName != 0) {
        if (!readDeviceName(t, deviceName, device))
            return failSyscall(isError, EFAULT);
        setHostPointer(host, 88, device);
    }
    return callHost(isError, fd, uint32_t(request), host);
}
