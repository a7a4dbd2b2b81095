// The interface requests every socket family shares: the subject's 32-byte ifreq becomes the
// host's 40-byte one, the host answers on the same descriptor, and the answer comes back.
#include "fuse/syscalls-Slinux/SocketIoctlRecords.h"

#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <string.h>

using namespace socketIoctl;

namespace {

// What one union field of an ifreq request carries, and which way.
enum class Field : uint8_t { kNone, kName, kIndex, kFlags, kWord, kHardwareAddress, kMii, kMap,
                             kNewName };

struct InterfaceRequest {
    uint32_t request;
    bool needsWrite;
    Field in;   // carried to the host besides the name
    Field out;  // carried back after a successful call
};

const InterfaceRequest kInterfaceRequests[] = {
    {0x8910, true, Field::kIndex, Field::kName},              // SIOCGIFNAME
    {0x8913, true, Field::kNone, Field::kFlags},              // SIOCGIFFLAGS
    {0x8914, false, Field::kFlags, Field::kNone},             // SIOCSIFFLAGS
    {0x891D, true, Field::kNone, Field::kWord},               // SIOCGIFMETRIC
    {0x8921, true, Field::kNone, Field::kWord},               // SIOCGIFMTU
    {0x8922, false, Field::kWord, Field::kNone},              // SIOCSIFMTU
    {0x8923, false, Field::kNewName, Field::kNone},           // SIOCSIFNAME
    {0x8927, true, Field::kNone, Field::kHardwareAddress},    // SIOCGIFHWADDR
    {0x8933, true, Field::kNone, Field::kWord},               // SIOCGIFINDEX
    {0x8942, true, Field::kNone, Field::kWord},               // SIOCGIFTXQLEN
    {0x8943, false, Field::kWord, Field::kNone},              // SIOCSIFTXQLEN
    {0x8947, true, Field::kNone, Field::kMii},                // SIOCGMIIPHY
    {0x8948, true, Field::kMii, Field::kMii},                 // SIOCGMIIREG
    {0x8970, true, Field::kNone, Field::kMap},                // SIOCGIFMAP
};

const InterfaceRequest* findInterfaceRequest(uint32_t request)
{
    for (const InterfaceRequest& row : kInterfaceRequests) {
        if (row.request == request)
            return &row;
    }
    return nullptr;
}

void fieldToHost(Field field, SubjectAddress subject, uint8_t* host)
{
    switch (field) {
    case Field::kIndex:
    case Field::kWord:
        setHostU32(host, kUnion, loadSubjectU32(subject + kUnion));
        break;
    case Field::kFlags:
        setHostU16(host, kUnion, loadSubjectU16(subject + kUnion));
        break;
    case Field::kMii:
        for (uint32_t at = kUnion; at < kUnion + 8; at += 2)
            setHostU16(host, at, loadSubjectU16(subject + at));
        break;
    case Field::kNewName:
        // The kernel takes the new name from the union: the subject's bytes, not stale ones.
        copySubjectToTarget(subject + kUnion, host + kUnion, kNameSize);
        break;
    default:
        break;
    }
}

void fieldToSubject(Field field, const uint8_t* host, SubjectAddress subject)
{
    switch (field) {
    case Field::kName:
        copyTargetToSubject(host, subject, kNameSize);
        break;
    case Field::kWord:
        storeSubjectU32(subject + kUnion, hostU32(host, kUnion));
        break;
    case Field::kFlags:
        storeSubjectU16(subject + kUnion, hostU16(host, kUnion));
        break;
    case Field::kHardwareAddress: {
        CommonSockaddr address = {};
        memcpy(address.bytes, host + kUnion, 16);
        uint32_t length = 16;
        putSockaddrFromFamily(subject + kUnion, 16, &address, &length);
        break;
    }
    case Field::kMii:
        for (uint32_t at = kUnion; at < kUnion + 8; at += 2)
            storeSubjectU16(subject + at, hostU16(host, at));
        break;
    case Field::kMap:
        // mem_start and mem_end keep their low halves; base_addr is converted; irq, dma and
        // port are single bytes.
        storeSubjectU32(subject + 16, uint32_t(hostU64(host, 16)));
        storeSubjectU32(subject + 20, uint32_t(hostU64(host, 24)));
        storeSubjectU16(subject + 24, hostU16(host, 32));
        copyTargetToSubject(host + 34, subject + 26, 3);
        break;
    default:
        break;
    }
}

SyscallReturn serveInterfaceRequest(ThreadContext* t, bool* isError, int fd,
                                    const InterfaceRequest& row, SubjectAddress argument)
{
    if (!recordUsable(t, argument, kSubjectIfreqSize, row.needsWrite))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostIfreqSize];
    startHostIfreq(host, argument);
    fieldToHost(row.in, argument, host);
    const SyscallReturn result = callHost(isError, fd, row.request, host);
    if (!*isError)
        fieldToSubject(row.out, host, argument);
    return result;
}

// SIOCSPGRP: the owner's process id in a host integer.
SyscallReturn setOwner(ThreadContext* t, bool* isError, int fd, SubjectAddress argument)
{
    if (!recordUsable(t, argument, 4, false))
        return failSyscall(isError, EFAULT);
    int32_t owner = int32_t(loadSubjectU32(argument));
    if (namesTranslatorOwnThread(owner))
        return failSyscall(isError, ESRCH);
    return callHost(isError, fd, 0x8902, &owner);
}

// SIOCGSTAMP: the host's 64-bit timeval as the subject's two 32-bit words.
SyscallReturn lastPacketTime(ThreadContext* t, bool* isError, int fd, SubjectAddress argument)
{
    if (!recordUsable(t, argument, 8, true))
        return failSyscall(isError, EFAULT);
    uint8_t host[16] = {};
    const SyscallReturn result = callHost(isError, fd, 0x8906, host);
    if (!*isError) {
        storeSubjectU32(argument, uint32_t(hostU64(host, 0)));
        storeSubjectU32(argument + 4, uint32_t(hostU64(host, 8)));
    }
    return result;
}

} // namespace

bool doCommonSocketIoctl(ThreadContext* t, bool* isError, long* result, int fd, int request,
                         SubjectAddress argument)
{
    const uint32_t r = uint32_t(request);
    if (const InterfaceRequest* row = findInterfaceRequest(r)) {
        *result = serveInterfaceRequest(t, isError, fd, *row, argument);
        return true;
    }
    switch (r) {
    case 0x8902:
        *result = setOwner(t, isError, fd, argument);
        return true;
    case 0x8906:
        *result = lastPacketTime(t, isError, fd, argument);
        return true;
    case 0x8912:
        *result = doInterfaceListIoctl(t, isError, fd, argument);
        return true;
    case 0x8938:  // SIOCGIFCOUNT: no host serves it
        *result = failSyscall(isError, EINVAL);
        return true;
    case 0x8940:
        *result = SocketFileDescriptor::doBridgeIoctl(t, isError, fd, request, argument);
        return true;
    case 0x8946:
        *result = doEthtoolIoctl(t, isError, fd, argument);
        return true;
    default:
        return false;
    }
}
