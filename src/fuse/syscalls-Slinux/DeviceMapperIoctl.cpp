// The device-mapper family: the 312-byte control header and, for the commands served, the
// records the kernel puts in the data area after it. The command is decided before the host
// call, so a command this family cannot answer is never carried out on the host.
#include "fuse/syscalls-Slinux/FieldRecords.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kHeaderSize = 312;
constexpr uint32_t kDataSize = 12;
constexpr uint32_t kDataStart = 16;

// version[3], data_size, data_start, target_count, open_count, flags, event_nr; dev; name;
// uuid. The padding word and the data area are not part of it.
const RecordField kHeaderFields[] = {
    {0, 0, 4, 4, 9}, {40, 40, 8, 8, 1}, {48, 48, 0, 128, 1}, {176, 176, 0, 129, 1}};
const RecordLayout kHeader = {kHeaderFields, 4, kHeaderSize, kHeaderSize};

enum DeviceMapperCommand : uint32_t {
    kVersion = 0,
    kListDevices = 2,
    kCreateDevice = 3,
    kTableStatus = 12,
    kListVersions = 13,
};

bool isServed(uint32_t command)
{
    return command == kVersion || command == kListDevices || command == kCreateDevice ||
           command == kTableStatus || command == kListVersions;
}

uint32_t hostWord(const uint8_t* data, uint32_t at)
{
    uint32_t value;
    memcpy(&value, data + at, 4);
    return value;
}

void storeWord(SubjectArg to, const uint8_t* data, uint32_t at)
{
    storeSubjectU32(to + at, hostWord(data, at));
}

void storeQuad(SubjectArg to, const uint8_t* data, uint32_t at)
{
    uint64_t value;
    memcpy(&value, data + at, 8);
    storeSubjectU32(to + at, uint32_t(value));
    storeSubjectU32(to + at + 4, uint32_t(value >> 32));
}

// A string through its zero byte, never past `limit` bytes nor the end of the data.
void storeString(SubjectArg to, const uint8_t* data, uint32_t at, uint32_t limit, uint32_t end)
{
    for (uint32_t i = 0; i < limit && at + i < end; ++i) {
        storeSubjectU8(to + at + i, data[at + i]);
        if (data[at + i] == 0)
            break;
    }
}

// The data area's records: where they are depends on the command. Name lists and version
// lists chain each record to the next by its distance; table status gives each record's
// distance from the first.
void storePayload(uint32_t command, const uint8_t* data, uint32_t size, SubjectArg to)
{
    const uint32_t first = hostWord(data, kDataStart);
    uint32_t at = first;
    for (uint32_t guard = 0; guard < size; ++guard) {
        uint32_t next = 0;
        if (command == kListDevices && at + 12 <= size) {
            storeQuad(to, data, at);
            storeWord(to, data, at + 8);
            next = hostWord(data, at + 8);
            storeString(to, data, at + 12, size, size);
        } else if (command == kTableStatus && at + 40 <= size) {
            storeQuad(to, data, at);
            storeQuad(to, data, at + 8);
            storeWord(to, data, at + 16);
            storeWord(to, data, at + 20);
            next = hostWord(data, at + 20);
            storeString(to, data, at + 24, 16, size);
            storeString(to, data, at + 40, size, size);
        } else if (command == kListVersions && at + 16 <= size) {
            for (uint32_t word = 0; word < 4; ++word)
                storeWord(to, data, at + 4 * word);
            next = hostWord(data, at);
            storeString(to, data, at + 16, size, size);
        } else {
            return;
        }
        if (next == 0)
            return;
        const uint64_t following = uint64_t(command == kTableStatus ? first : at) + next;
        if (following <= at || following >= size)
            return;
        at = uint32_t(following);
    }
}

} // namespace

SyscallReturn doDevMapperIoctl(ThreadContext* thread, bool* isError, SubjectArg fd,
                               SubjectArg request, SubjectArg argument)
{
    const uint32_t command = request & 0xff;
    if (!isServed(command))
        return refuseUnknownIoctl(isError, "doDevMapperIoctl", fd, request, argument);
    if (!theFuse->validateSubjectRange(thread, argument, kHeaderSize, true, true))
        return failSyscall(isError, EFAULT);
    const uint32_t dataSize = loadSubjectU32(argument + kDataSize);
    if (!theFuse->validateSubjectRange(thread, argument, dataSize, true, true))
        return failSyscall(isError, EFAULT);
    // The header that is filled in always fits, whatever data_size says.
    const uint32_t size = dataSize > kHeaderSize ? dataSize : kHeaderSize;
    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, size));
    if (buffer == nullptr)
        return failSyscall(isError, ENOMEM);
    loadFieldRecord(kHeader, argument, buffer);
    const SyscallReturn result = hostIoctl(isError, fd, request, reinterpret_cast<uint64_t>(buffer));
    if (!*isError) {
        storeFieldRecord(kHeader, buffer, argument);
        storePayload(command, buffer, dataSize < size ? dataSize : size, argument);
    }
    free(buffer);
    return result;
}
