// The common requests whose records hold pointers: the interface list (SIOCGIFCONF), the
// bridge list (SIOCGIFBR) and the ethtool records (SIOCETHTOOL).
#include "fuse/syscalls-Slinux/SocketIoctlRecords.h"

#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

using namespace socketIoctl;

namespace {

constexpr uint32_t kEthtoolDriverInfo = 3;   // ETHTOOL_GDRVINFO
constexpr uint32_t kEthtoolLink = 10;        // ETHTOOL_GLINK
constexpr uint32_t kDriverInfoSize = 196;
constexpr uint32_t kLinkSize = 8;
constexpr uint32_t kBridgeGetBridges = 1;    // BRCTL_GET_BRIDGES
constexpr uint32_t kMostBridges = 2047;

// The size of the ethtool record of a command; 0 for one not carried.
uint32_t ethtoolSize(uint32_t command)
{
    return command == kEthtoolDriverInfo ? kDriverInfoSize
                                         : command == kEthtoolLink ? kLinkSize : 0;
}

// One host ifreq record of the list to the subject's, AF_INET only.
void listRecordToSubject(const uint8_t* host, uint8_t* subject)
{
    memcpy(subject, host, kNameSize);
    // The host lists only AF_INET addresses; the 16 bytes of any other family go as they are.
    const uint16_t family = hostU16(host, kUnion);
    subject[kUnion] = uint8_t(family);
    subject[kUnion + 1] = uint8_t(family >> 8);
    memcpy(subject + kUnion + 2, host + kUnion + 2, 6);
}

} // namespace

SyscallReturn doInterfaceListIoctl(ThreadContext* t, bool* isError, int fd,
                                   SubjectAddress argument)
{
    if (!recordUsable(t, argument, 8, true))
        return failSyscall(isError, EFAULT);
    const int32_t subjectLength = int32_t(loadSubjectU32(argument));
    const SubjectAddress buffer = loadSubjectU32(argument + 4);
    uint8_t header[16] = {};
    if (buffer == 0) {
        // The host's length counts its 40-byte records.
        setHostU32(header, 0, uint32_t(subjectLength));
        const SyscallReturn result = callHost(isError, fd, 0x8912, header);
        if (!*isError)
            storeSubjectU32(argument, hostU32(header, 0));
        return result;
    }
    // As the kernel: a negative length has room for no record, and the list is empty.
    if (subjectLength < 0) {
        storeSubjectU32(argument, 0);
        return 0;
    }
    if (!recordUsable(t, buffer, uint32_t(subjectLength), true))
        return failSyscall(isError, EFAULT);
    // Room for as many host records as the subject's buffer holds records of its own.
    const uint32_t records = uint32_t(subjectLength) / kSubjectIfreqSize;
    const uint32_t hostLength = records * kHostIfreqSize;
    uint8_t* hostRecords = static_cast<uint8_t*>(calloc(hostLength ? hostLength : 1, 1));
    uint8_t* subjectRecords = static_cast<uint8_t*>(calloc(records ? records : 1,
                                                           kSubjectIfreqSize));
    if (hostRecords == nullptr || subjectRecords == nullptr) {
        free(hostRecords);
        free(subjectRecords);
        return failSyscall(isError, ENOMEM);
    }
    setHostU32(header, 0, hostLength);
    setHostPointer(header, 8, hostRecords);
    const SyscallReturn result = callHost(isError, fd, 0x8912, header);
    if (!*isError) {
        uint32_t answered = hostU32(header, 0) / kHostIfreqSize;
        if (answered > records)
            answered = records;
        for (uint32_t i = 0; i < answered; ++i)
            listRecordToSubject(hostRecords + i * kHostIfreqSize,
                                subjectRecords + i * kSubjectIfreqSize);
        copyTargetToSubject(subjectRecords, buffer, answered * kSubjectIfreqSize);
        storeSubjectU32(argument, answered * kSubjectIfreqSize);
    }
    free(hostRecords);
    free(subjectRecords);
    return result;
}

SyscallReturn SocketFileDescriptor::doBridgeIoctl(ThreadContext* t, bool* isError, int fd,
                                                  int request, SubjectAddress argument)
{
    if (!recordUsable(t, argument, 12, false))
        return failSyscall(isError, EFAULT);
    const uint32_t command = loadSubjectU32(argument);
    const SubjectAddress array = loadSubjectU32(argument + 4);
    const uint32_t count = loadSubjectU32(argument + 8);
    if (command != kBridgeGetBridges)
        return failSyscall(isError, refuseUnserved(EOPNOTSUPP, "bridge command %u", command));
    // Checked before the host array is made: the count sizes it.
    if (count > kMostBridges)
        return failSyscall(isError, ENOMEM);
    if (!recordUsable(t, array, count * 4, true))
        return failSyscall(isError, EFAULT);
    uint32_t* bridges = static_cast<uint32_t*>(calloc(count ? count : 1, 4));
    if (bridges == nullptr)
        return failSyscall(isError, ENOMEM);
    uint8_t words[24];
    setHostU64(words, 0, command);
    setHostPointer(words, 8, bridges);
    setHostU64(words, 16, count);
    const SyscallReturn result = callHost(isError, fd, uint32_t(request), words);
    if (!*isError) {
        for (uint32_t i = 0; i < count; ++i)
            storeSubjectU32(array + 4 * i, bridges[i]);
    }
    free(bridges);
    return result;
}

void getEthtoolData(uint8_t* hostIfreq, SubjectAddress subjectIfreq)
{
    const SubjectAddress record = loadSubjectU32(subjectIfreq + kUnion);
    const uint32_t command = loadSubjectU32(record);
    const uint32_t size = ethtoolSize(command);
    uint8_t* data = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
    if (data != nullptr)
        setHostU32(data, 0, command);
    setHostPointer(hostIfreq, kUnion, data);
}

void putEthtoolData(SubjectAddress subjectIfreq, const uint8_t* hostIfreq)
{
    const SubjectAddress record = loadSubjectU32(subjectIfreq + kUnion);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(hostU64(hostIfreq, kUnion));
    const uint32_t command = hostU32(data, 0);
    if (command == kEthtoolDriverInfo) {
        // The four names as stored; the reserved bytes 132 to 179 stay the subject's.
        storeSubjectU32(record, command);
        copyTargetToSubject(data + 4, record + 4, 128);
        for (uint32_t at = 180; at < kDriverInfoSize; at += 4)
            storeSubjectU32(record + at, hostU32(data, at));
    } else if (command == kEthtoolLink) {
        storeSubjectU32(record, command);
        storeSubjectU32(record + 4, hostU32(data, 4));
    }
}

SyscallReturn doEthtoolIoctl(ThreadContext* t, bool* isError, int fd, SubjectAddress argument)
{
    if (!recordUsable(t, argument, kSubjectIfreqSize, true))
        return failSyscall(isError, EFAULT);
    // The record behind ifr_data is checked whole for the command it names, before the host.
    const SubjectAddress record = loadSubjectU32(argument + kUnion);
    if (!recordUsable(t, record, 4, true))
        return failSyscall(isError, EFAULT);
    const uint32_t command = loadSubjectU32(record);
    const uint32_t size = ethtoolSize(command);
    // A command without a conversion: refused as by a device that lacks it.
    if (size == 0)
        return failSyscall(isError, refuseUnserved(EOPNOTSUPP, "ethtool command %u", command));
    if (!recordUsable(t, record, size, true))
        return failSyscall(isError, EFAULT);
    uint8_t host[kHostIfreqSize];
    startHostIfreq(host, argument);
    getEthtoolData(host, argument);
    uint8_t* data = reinterpret_cast<uint8_t*>(hostU64(host, kUnion));
    if (data == nullptr)
        return failSyscall(isError, ENOMEM);
    const SyscallReturn result = callHost(isError, fd, 0x8946, host);
    if (!*isError)
        putEthtoolData(argument, host);
    free(data);
    return result;
}
