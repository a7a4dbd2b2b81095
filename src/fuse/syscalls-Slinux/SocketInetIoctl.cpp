// The IPv4 socket family's own requests: interface addresses, multicast lists, routes, the ARP
// table, SIOCATMARK and the device-private record.
#include "fuse/syscalls-Slinux/IoctlFamilies.h"
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketIoctlRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <string.h>

using namespace socketIoctl;

namespace {

// Serves the socket requests that need IPv4 knowledge by rebuilding the subject's record in host
// layout, calling the host and carrying the answer back. doInetSocketIoctl offers a request to the
// common handler first and then picks a helper by number. The helpers here that reach the host
// share one order: check the subject's memory, fill a host record on the stack, make the call, and
// write to the subject only when the error flag is clear. Nothing is kept between calls.
constexpr uint32_t kArpSize = 68;
constexpr uint32_t kPrivateSize = 52;

// An address whose data the family decides (SIOCADDMULTI, SIOCGARP): IPv4 keeps its port and
// address, family 0 its 14 data bytes; another family has no rule.
bool dataAddressToHost(SubjectAddress subject, uint8_t* host)
{
    const uint16_t family = loadSubjectU16(subject);
    memset(host, 0, 16);
    setHostU16(host, 0, family);
    // Family 2 fills bytes 2 to 7, so bytes 8 to 15 stay zero from the memset; family 0 fills
    // bytes 2 to 15. On a false return the family is already in the host record, so the caller
    // must drop it, as both callers do by failing with EAFNOSUPPORT before the host is asked.
    if (family == 2)
        copySubjectToTarget(subject + 2, host + 2, 6);
    else if (family == 0)
        copySubjectToTarget(subject + 2, host + 2, 14);
    else
        return false;
    return true;
}

SyscallReturn atMark(ThreadContext* t, bool* isError, int fd, SubjectAddress argument)
{
    // An unwritable argument fails here, before the host is asked. The host answers into a local
    // integer, which is stored in the subject's byte order afterwards.
    if (!recordUsable(t, argument, 4, true))
        return failSyscall(isError, EFAULT);
    int32_t mark = 0;
    const SyscallReturn result = callHost(isError, fd, 0x8905, &mark);
    if (!*isError)
        storeSubjectU32(argument, uint32_t(mark));
    return result;
}

SyscallReturn interfaceAddress(ThreadContext* t, bool* isError, int fd, int request,
                               SubjectAddress argument, bool setting)
{
    // A read needs the record writable for its answer; a set only reads it, so a read-only record
    // will do.
    if (!recordUsable(t, argument, kSubjectIfreqSize, !setting))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostIfreqSize];
    startHostIfreq(host, argument);
    setHostU16(host, kUnion, loadSubjectU16(argument + kUnion));
    // The union starts at 16, so the IPv4 address sits at bytes 20 to 23. The port at 18 and 19
    // stays zero, and a read hands the host just the name and family.
    if (setting)
        copySubjectToTarget(argument + kUnion + 4, host + kUnion + 4, 4);
    const SyscallReturn result = callHost(isError, fd, uint32_t(request), host);
    if (!*isError && !setting) {
        // Port and padding read back as zeros.
        uint8_t address[16] = {};
        memcpy(address + 4, host + kUnion + 4, 4);
        copyTargetToSubject(address, argument + kUnion, 16);
        // Must follow the 16-byte copy, which puts zeros over the family. The family is a number
        // and needs the subject's byte order, while the address goes as plain bytes.
        storeSubjectU16(argument + kUnion, hostU16(host, kUnion));
    }
    return result;
}

SyscallReturn multicast(ThreadContext* t, bool* isError, int fd, int request,
                        SubjectAddress argument)
{
    if (!recordUsable(t, argument, kSubjectIfreqSize, true))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostIfreqSize];
    startHostIfreq(host, argument);
    if (!dataAddressToHost(argument + kUnion, host + kUnion))
        return failSyscall(isError, EAFNOSUPPORT);
    return callHost(isError, fd, uint32_t(request), host);
}

SyscallReturn arpEntry(ThreadContext* t, bool* isError, int fd, SubjectAddress argument)
{
    if (!recordUsable(t, argument, kArpSize, true))
        return failSyscall(isError, EFAULT);
    uint8_t host[kArpSize];
    if (!dataAddressToHost(argument, host))
        return failSyscall(isError, EAFNOSUPPORT);
    // dataAddressToHost has set only the first 16 bytes; without this the host would get whatever
    // the stack held in the gaps between the fields filled below.
    memset(host + 16, 0, kArpSize - 16);
    setHostU16(host, 16, loadSubjectU16(argument + 16));
    setHostU32(host, 32, loadSubjectU32(argument + 32));
    copySubjectToTarget(argument + 52, host + 52, 16);
    const SyscallReturn result = callHost(isError, fd, 0x8954, host);
    if (!*isError) {
        CommonSockaddr hardware = {};
        memcpy(hardware.bytes, host + 16, 16);
        uint32_t length = 16;
        putSockaddrFromFamily(argument + 16, 16, &hardware, &length);
        // Bytes 36 to 39 and the leading address at 0 to 15 are not written back, so the subject
        // keeps its own.
        copyTargetToSubject(host + 40, argument + 40, 4);
        storeSubjectU32(argument + 32, hostU32(host, 32));
        copyTargetToSubject(host + 52, argument + 52, 16);
    }
    return result;
}

// The device-private record: its fields by width. Bytes 42 and 43 are carried to the host but
// never written back.
struct PrivateField {
    uint32_t offset;
    uint32_t width;  // 1, 2 or 4; 16 for the leading bytes
};
// Both directions walk this one table, so a change here alters them together. Offset plus width
// must stay within kPrivateSize: the last entry, 48 + 4, ends exactly at 52.
const PrivateField kPrivateFields[] = {
    {0, 16}, {16, 4}, {20, 2}, {22, 2}, {24, 4}, {28, 4}, {32, 1}, {33, 1}, {34, 2}, {36, 2},
    {38, 2}, {40, 1}, {41, 1}, {44, 4}, {48, 4},
};

void privateToHost(SubjectAddress subject, uint8_t* host)
{
    memset(host, 0, kPrivateSize);
    copySubjectToTarget(subject + 42, host + 42, 2);
    for (const PrivateField& f : kPrivateFields) {
        // Widths 2 and 4 are numbers and change byte order between the sides; widths 1 and 16 take
        // the last branch as plain bytes.
        if (f.width == 2)
            setHostU16(host, f.offset, loadSubjectU16(subject + f.offset));
        else if (f.width == 4)
            setHostU32(host, f.offset, loadSubjectU32(subject + f.offset));
        else
            copySubjectToTarget(subject + f.offset, host + f.offset, f.width);
    }
}

void privateToSubject(const uint8_t* host, SubjectAddress subject)
{
    for (const PrivateField& f : kPrivateFields) {
        if (f.width == 2)
            storeSubjectU16(subject + f.offset, hostU16(host, f.offset));
        else if (f.width == 4)
            storeSubjectU32(subject + f.offset, hostU32(host, f.offset));
        else
            copyTargetToSubject(host + f.offset, subject + f.offset, f.width);
    }
}

SyscallReturn devicePrivate(ThreadContext* t, bool* isError, int fd, SubjectAddress argument)
{
    if (!recordUsable(t, argument, kSubjectIfreqSize, true))
        return failSyscall(isError, EFAULT);
    // The subject's pointer is 32 bits wide and is loaded once, so the address checked below is
    // the same one privateToSubject writes to later.
    const SubjectAddress record = loadSubjectU32(argument + kUnion);
    if (!recordUsable(t, record, kPrivateSize, true))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostIfreqSize];
    startHostIfreq(host, argument);
    uint8_t data[kPrivateSize];
    privateToHost(record, data);
    // The host must see its own copy, not the subject's address, so the 8-byte pointer overwrites
    // bytes 16 to 23 of the host record. The data array lives until after the call and the copy
    // back.
    setHostPointer(host, kUnion, data);
    const SyscallReturn result = callHost(isError, fd, 0x89F0, host);
    if (!*isError)
        privateToSubject(data, record);
    return result;
}

} // namespace

SyscallReturn doInetSocketIoctl(ThreadContext* t, bool* isError, int fd, int request,
                                SubjectAddress argument)
{
    long result = 0;
    // True means the request is finished, error flag included, so its result is returned unchanged
    // even when it is a failure.
    if (doCommonSocketIoctl(t, isError, &result, fd, request, argument))
        return SyscallReturn(result);
    switch (uint32_t(request)) {
    case 0x8905:
        return atMark(t, isError, fd, argument);
    case 0x890B:
    case 0x890C:
        return doRouteEntryIoctl(t, isError, fd, request, argument, false);
    case 0x8915:
    case 0x8917:
    case 0x8919:
    case 0x891B:
        return interfaceAddress(t, isError, fd, request, argument, false);
    case 0x8916:
    case 0x891A:
    case 0x891C:
        return interfaceAddress(t, isError, fd, request, argument, true);
    case 0x8931:
    case 0x8932:
        return multicast(t, isError, fd, request, argument);
    case 0x8954:
        return arpEntry(t, isError, fd, argument);
    case 0x89F0:
        return devicePrivate(t, isError, fd, argument);
    default:
        return refuse(isError, "doInetSocketIoctl", fd, request, argument);
    }
}
