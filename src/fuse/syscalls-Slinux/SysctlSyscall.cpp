// The old binary sysctl: the host answers every query; the translator knows each name's value
// type so that values cross between the subject's 32-bit little-endian form and the host's
// 64-bit big-endian one, and trims the kernel release the subject sees. A name outside the
// table ends the process instead of passing on a value it cannot convert.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/FileSystemHostCall.h"
#include "fuse/syscalls-Slinux/StatRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SysctlNames.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr uint32_t kSubjectBlockSize = 40;

// The host's struct __sysctl_args.
struct HostSysctlBlock {
    int32_t* name;
    int32_t nameLength;
    void* oldValue;
    size_t* oldLength;
    void* newValue;
    size_t newLength;
    unsigned long unused[4];
};

uint32_t subjectSize(int32_t type)
{
    static const uint32_t sizes[] = {1, 2, 4, 4, 8, 8};
    return sizes[type];
}

uint32_t hostSize(int32_t type)
{
    static const uint32_t sizes[] = {1, 2, 4, 8, 8, 8};
    return sizes[type];
}

// A long is 4 bytes to the subject and 8 to the host: the host buffer gets that much more room.
size_t longRoom(int32_t type, uint32_t length)
{
    return type == SYSCTL_LONG ? (length & ~3u) : 0;
}

uint64_t loadSubjectU64(uint32_t address)
{
    return uint64_t(loadSubjectU32(address)) | uint64_t(loadSubjectU32(address + 4)) << 32;
}

void loadSysctlValue(int32_t type, uint32_t from, uint8_t* to, uint32_t length)
{
    if (type >= SYSCTL_U64_OUT) {
        refuseUnserved(0, "sysctl value type %d", int(type));
        return;
    }
    const uint32_t count = length / subjectSize(type);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = from + i * subjectSize(type);
        uint8_t* into = to + i * hostSize(type);
        switch (type) {
        case SYSCTL_TEXT: *into = loadSubjectU8(at); break;
        case SYSCTL_U16: { uint16_t v = loadSubjectU16(at); memcpy(into, &v, 2); break; }
        case SYSCTL_INT: { uint32_t v = loadSubjectU32(at); memcpy(into, &v, 4); break; }
        case SYSCTL_LONG: { int64_t v = loadSubjectS32(at); memcpy(into, &v, 8); break; }
        default: { uint64_t v = loadSubjectU64(at); memcpy(into, &v, 8); break; }
        }
    }
}

void storeSysctlValue(int32_t type, const uint8_t* from, uint32_t to, uint32_t count)
{
    if (type > SYSCTL_U64_OUT) {
        refuseUnserved(0, "sysctl value type %d", int(type));
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* value = from + i * hostSize(type);
        const uint32_t at = to + i * subjectSize(type);
        switch (type) {
        case SYSCTL_TEXT: storeSubjectU8(at, *value); break;
        case SYSCTL_U16: { uint16_t v; memcpy(&v, value, 2); storeSubjectU16(at, v); break; }
        case SYSCTL_INT: { uint32_t v; memcpy(&v, value, 4); storeSubjectU32(at, v); break; }
        case SYSCTL_LONG: { uint64_t v; memcpy(&v, value, 8); storeSubjectU32(at, uint32_t(v)); break; }
        case SYSCTL_U64: { uint64_t v; memcpy(&v, value, 8); storeSubjectU64(at, v); break; }
        default: copyTargetToSubject(value, at, 8); break;
        }
    }
}

// Host buffers of the call, released however it ends.
struct SysctlBuffers {
    ~SysctlBuffers()
    {
        free(name);
        free(oldValue);
        free(newValue);
    }
    int32_t* name = nullptr;
    uint8_t* oldValue = nullptr;
    uint8_t* newValue = nullptr;
};

struct SubjectBlock {
    uint32_t name, oldValue, oldLength, newValue, newLength;
    int32_t nameLength;
};

// Every subject range the call touches; false for EFAULT.
bool rangesPass(ThreadContext* t, const SubjectBlock& block, uint32_t subjectOldLength)
{
    Fuse* fuse = theFuse;
    if (uint64_t(block.nameLength) * 4 > 0xFFFFFFFFull ||
        !fuse->validateSubjectRange(t, block.name, uint32_t(block.nameLength) * 4, true, false))
        return false;
    if (block.oldValue != 0 &&
        !fuse->validateSubjectRange(t, block.oldValue, subjectOldLength, false, true))
        return false;
    if (block.newValue != 0 &&
        !fuse->validateSubjectRange(t, block.newValue, block.newLength, true, false))
        return false;
    return true;
}

} // namespace

SyscallReturn SyscallHandler::Linux__sysctl(ThreadContext* t, bool* isError)
{
    const uint32_t blockAddress = subjectConventions->getSyscallArg(t, 1);
    if (!theFuse->validateSubjectRange(t, blockAddress, kSubjectBlockSize, true, false))
        return failSyscall(isError, EFAULT);
    SubjectBlock block;
    block.name = loadSubjectU32(blockAddress);
    block.nameLength = int32_t(loadSubjectU32(blockAddress + 4));
    block.oldValue = loadSubjectU32(blockAddress + 8);
    block.oldLength = loadSubjectU32(blockAddress + 12);
    block.newValue = loadSubjectU32(blockAddress + 16);
    block.newLength = loadSubjectU32(blockAddress + 20);
    if (block.nameLength <= 0)
        return failSyscall(isError, ENOTDIR);
    if (block.oldLength != 0 &&
        !theFuse->validateSubjectRange(t, block.oldLength, 4, true, true))
        return failSyscall(isError, EFAULT);
    const uint32_t subjectOldLength = block.oldLength != 0 ? loadSubjectU32(block.oldLength) : 0;
    if (!rangesPass(t, block, subjectOldLength))
        return failSyscall(isError, EFAULT);

    SysctlBuffers buffers;
    buffers.name = static_cast<int32_t*>(calloc(size_t(block.nameLength), 4));
    if (buffers.name == nullptr)
        return failSyscall(isError, ENOMEM);
    for (int32_t i = 0; i < block.nameLength; ++i)
        buffers.name[i] = int32_t(loadSubjectU32(block.name + 4 * uint32_t(i)));
    SysctlValueFilter filter = nullptr;
    const int32_t type = sysctlLookup(sysctlNameTable, buffers.name, block.nameLength, &filter);
    if (type < 0) {
        // A name the table does not know is no directory of the kernel's either.
        const int32_t* n = buffers.name;
        return failSyscall(isError, refuseUnserved(ENOTDIR, "sysctl name {%d, %d, %d}", n[0],
                                                   block.nameLength > 1 ? n[1] : -1,
                                                   block.nameLength > 2 ? n[2] : -1));
    }

    size_t hostOldLength =
        block.oldLength != 0 ? subjectOldLength + longRoom(type, subjectOldLength) : 0;
    if (block.oldValue != 0) {
        // One spare byte: the kernel ends a text with a NUL when it has room.
        buffers.oldValue = static_cast<uint8_t*>(calloc(hostOldLength + 1, 1));
        if (buffers.oldValue == nullptr)
            return failSyscall(isError, ENOMEM);
    }
    size_t hostNewLength = 0;
    if (block.newValue != 0) {
        hostNewLength = block.newLength + longRoom(type, block.newLength);
        buffers.newValue = static_cast<uint8_t*>(calloc(hostNewLength + 1, 1));
        if (buffers.newValue == nullptr)
            return failSyscall(isError, ENOMEM);
        loadSysctlValue(type, block.newValue, buffers.newValue, block.newLength);
    }

    HostSysctlBlock host = {};
    host.name = buffers.name;
    host.nameLength = block.nameLength;
    host.oldValue = buffers.oldValue;
    host.oldLength = block.oldLength != 0 ? &hostOldLength : nullptr;
    host.newValue = buffers.newValue;
    host.newLength = hostNewLength;
    bool failed = false;
    const uint64_t result = fileSystemHost(&failed, SYS__sysctl, hostWord(&host));
    if (failed)
        return passHostResult(isError, failed, result);
    if (block.oldLength == 0)
        return SyscallReturn(result);

    // Only what the host returned goes back, never more than the subject's buffer holds.
    const size_t returned = hostOldLength;
    if (filter != nullptr && buffers.oldValue != nullptr)
        hostOldLength = filter(reinterpret_cast<char*>(buffers.oldValue), hostOldLength);
    // The host's longs are twice the subject's: its length less the extra room it was given.
    const size_t subjectLength = type == SYSCTL_LONG ? hostOldLength / 8 * 4 : hostOldLength;
    storeSubjectU32(block.oldLength, uint32_t(subjectLength));
    if (buffers.oldValue != nullptr) {
        size_t elements = returned / hostSize(type);
        if (type == SYSCTL_TEXT)
            elements += 1;  // the NUL after the text (or a zero of the spare byte)
        const size_t room = subjectOldLength / subjectSize(type);
        storeSysctlValue(type, buffers.oldValue, block.oldValue,
                         uint32_t(elements < room ? elements : room));
    }
    return SyscallReturn(result);
}
