// The Bluetooth list queries: HCI and RFCOMM device lists (a count and the records after it)
// and the BNEP and HIDP connection lists (a count and the address of a separate array). The
// records move field by field (FieldRecords.h); the host's arrays are its own, and no more
// records come back than the subject's count asked for.
#include "fuse/syscalls-Slinux/FieldRecords.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

const RecordField kHciDeviceFields[] = {{0, 0, 2, 2, 1}, {4, 4, 4, 4, 1}};
const RecordField kRfcommDeviceFields[] = {{0, 0, 2, 2, 1},  {4, 4, 4, 4, 1},
                                           {8, 8, 2, 2, 1},  {10, 10, 0, 6, 1},
                                           {16, 16, 0, 6, 1}, {22, 22, 1, 1, 1}};
const RecordField kBnepConnectionFields[] = {{0, 0, 4, 4, 1}, {4, 4, 2, 2, 2},
                                             {8, 8, 0, 6, 1}, {14, 14, 0, 16, 1}};
const RecordField kHidpConnectionFields[] = {{0, 0, 0, 6, 1}, {8, 8, 4, 4, 1},
                                             {12, 12, 2, 2, 4}, {20, 20, 0, 128, 1}};

// The number after the field table is its count of entries and must follow any change there. The
// two sizes are the steps from record to record on the subject's and the host's side; they are
// equal in all four layouts.
const RecordLayout kHciDevice = {kHciDeviceFields, 2, 8, 8};
const RecordLayout kRfcommDevice = {kRfcommDeviceFields, 6, 24, 24};
const RecordLayout kBnepConnection = {kBnepConnectionFields, 4, 32, 32};
const RecordLayout kHidpConnection = {kHidpConnectionFields, 4, 148, 148};

// Records start 4 bytes in, although the count before them takes only 2.
constexpr uint32_t kListHead = 4;
// A larger HIDP count is lowered to this, which holds the host array to 10000 * 148 = 1480000
// bytes.
constexpr uint32_t kHidpMostConnections = 10000;

// The host's request is 16 bytes with the address at offset 8, the subject's is 8 bytes with a
// 32-bit address at offset 4, so it is rebuilt and not passed through.
struct HostConnectionList {
    uint32_t cnum;
    uint64_t ci;
};
static_assert(sizeof(HostConnectionList) == 16 && offsetof(HostConnectionList, ci) == 8,
              "connection-list request of the 64-bit kernel");

// The length is taken in 64 bits so that a sum past 4 GiB is refused here instead of wrapping to a
// small range that would validate.
bool readWrite(ThreadContext* thread, SubjectArg at, uint64_t length)
{
    return length <= 0xffffffffu &&
           theFuse->validateSubjectRange(thread, at, uint32_t(length), true, true);
}

// The host fills a zeroed buffer of its own, and the subject's memory is written only after the
// host call has succeeded.
SyscallReturn deviceList(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                         SubjectArg at, const RecordLayout& record)
{
    // The head is validated alone first, because the full size is unknown until the count has been
    // read from it.
    if (!readWrite(thread, at, kListHead))
        return failSyscall(isError, EFAULT);
    const uint32_t count = loadSubjectU16(at);
    // Three HCI records need 4 + 3 * 8 = 28 bytes.
    if (!readWrite(thread, at, kListHead + uint64_t(count) * record.subjectSize))
        return failSyscall(isError, EFAULT);
    // Leaves room for one record and 8 bytes more than asked for: a count of 3 with 8-byte records
    // gives 4 + 32 + 8 = 44. The count came from 16 bits, so adding 1 cannot wrap.
    const size_t size = kListHead + size_t(count + 1) * record.hostSize + 8;
    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, size));
    if (buffer == nullptr)
        return failSyscall(isError, ENOMEM);
    const uint16_t hostCount = uint16_t(count);
    memcpy(buffer, &hostCount, 2);
    const SyscallReturn result = hostIoctl(isError, fd, host, reinterpret_cast<uint64_t>(buffer));
    if (!*isError) {
        uint16_t answered;
        memcpy(&answered, buffer, 2);
        storeSubjectU16(at, answered);
        // Bounds the copy by the range validated above, whatever count the host answers.
        const uint32_t records = answered < count ? answered : count;
        for (uint32_t i = 0; i < records; ++i)
            storeFieldRecord(record, buffer + kListHead + i * record.hostSize,
                             at + kListHead + i * record.subjectSize);
    }
    free(buffer);
    return result;
}

// Differs from deviceList in that the records lie in a separate array, so two subject ranges are
// checked: the 8-byte request and the array it points to.
SyscallReturn connectionList(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                             SubjectArg at, const RecordLayout& record, uint32_t most)
{
    if (!readWrite(thread, at, 8))
        return failSyscall(isError, EFAULT);
    uint32_t count = loadSubjectU32(at);
    if (count == 0)
        return failSyscall(isError, EINVAL);
    // The lowered count is used from here on, for the range check, the allocation and the host
    // request alike.
    if (count > most)
        count = most;
    const SubjectArg records = loadSubjectU32(at + 4);
    const uint64_t bytes = uint64_t(count) * record.subjectSize;
    // The array is checked for writing alone, since nothing is read from it.
    if (bytes > 0xffffffffu ||
        !theFuse->validateSubjectRange(thread, records, uint32_t(bytes), false, true))
        return failSyscall(isError, EFAULT);
    // Zeroed, so bytes the host leaves unfilled reach the subject as 0 and not as old heap
    // contents.
    uint8_t* array = static_cast<uint8_t*>(calloc(count, record.hostSize));
    if (array == nullptr)
        return failSyscall(isError, ENOMEM);
    HostConnectionList request = {count, reinterpret_cast<uint64_t>(array)};
    const SyscallReturn result =
        hostIoctl(isError, fd, host, reinterpret_cast<uint64_t>(&request));
    if (!*isError) {
        storeSubjectU32(at, request.cnum);
        // The array was sized and validated for count records, so a higher answer must not
        // lengthen the loop.
        const uint32_t answered = request.cnum < count ? request.cnum : count;
        for (uint32_t i = 0; i < answered; ++i)
            storeFieldRecord(record, array + i * record.hostSize,
                             records + i * record.subjectSize);
    }
    free(array);
    return result;
}

} // namespace

SyscallReturn doHCIBluetoothIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                                  SubjectArg request, SubjectArg argument)
{
    // The two request numbers differ only in the top direction bits, 0x80000000 for the subject
    // and 0x40000000 for the host.
    if (request == 0x800448d2)  // HCIGETDEVLIST
        return deviceList(thread, isError, fd, 0x400448d2, argument, kHciDevice);
    return refuseUnknownIoctl(isError, "doHCIBluetoothIoctl", fd, request, argument);
}

SyscallReturn doRFCOMMBluetoothIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                                     SubjectArg request, SubjectArg argument)
{
    if (request == 0x800452d2)  // RFCOMMGETDEVLIST
        return deviceList(thread, isError, fd, 0x400452d2, argument, kRfcommDevice);
    return refuseUnknownIoctl(isError, "doRFCOMMBluetoothIoctl", fd, request, argument);
}

SyscallReturn doBNEPBluetoothIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                                   SubjectArg request, SubjectArg argument)
{
    // The highest 32-bit value means no cap: a BNEP count is bounded by the range check and the
    // allocation instead.
    if (request == 0x800442d2)  // BNEPGETCONNLIST
        return connectionList(thread, isError, fd, 0x400442d2, argument, kBnepConnection,
                              0xffffffffu);
    return refuseUnknownIoctl(isError, "doBNEPBluetoothIoctl", fd, request, argument);
}

SyscallReturn doHIDPBluetoothIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                                   SubjectArg request, SubjectArg argument)
{
    // The same number as the HCI list query, yet with another argument layout. The number cannot
    // tell them apart, so the caller has to choose the handler by the kind of socket.
    if (request == 0x800448d2)  // HIDPGETCONNLIST
        return connectionList(thread, isError, fd, 0x400448d2, argument, kHidpConnection,
                              kHidpMostConnections);
    return refuseUnknownIoctl(isError, "doHIDPBluetoothIoctl", fd, request, argument);
}
