// statfs, fstatfs and their 64-bit forms, ustat and sysfs: the host answers (or a descriptor
// kind's own statfs operation), the records are narrowed to the x86 layouts. Every record must
// be wholly writable before the host is asked.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/FileSystemHostCall.h"
#include "fuse/syscalls-Slinux/FileSystemRecords.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"
#include "fuse/common/PinnedHostPath.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/syscall.h>

namespace {

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// Checks the whole range for writing, so that a later store of up to length bytes needs no check
// of its own.
bool writable(ThreadContext* t, uint32_t address, uint32_t length)
{
    return theFuse->validateSubjectRange(t, address, length, false, true);
}

// The host record of a path (links followed) or descriptor; 0 or the errno.
int statfsOfPath(ThreadContext* t, uint32_t pathAddress, HostStatfsRecord* record)
{
    SubjectPathArgument path;
    char jailed[BaseFuse::kPathBufferSize];
    if (int error = path.resolve(t, pathAddress, jailed, true))
        return error;
    bool failed = false;
    uint64_t result;
    // A path with a statfs operation of its own is answered by that operation, with the host
    // neither pinned to nor asked. Both ways fill the same host-layout record, so the callers need
    // not know which one answered.
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_STATFS64, jailed))
        result = uint64_t(asFileOperation<FILE_STATFS64>(method)(t, &failed, jailed,
                                                                 sizeof *record, record));
    else {
        // The pin stays in scope until the host has answered, as the call uses the path it hands
        // out.
        PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST);
        if (pin.error() != 0)
            return pin.error();
        result = hostStatfs64(&failed, pin.path(), sizeof *record, record);
    }
    // A failed call leaves the errno itself in result, not -1, so it can be returned directly.
    return failed ? int(result) : 0;
}

// Works as statfsOfPath does, with no path to resolve or pin. The callers check first that the
// subject holds fd, so a number it does not hold never gets this far.
int statfsOfDescriptor(ThreadContext* t, int fd, HostStatfsRecord* record)
{
    bool failed = false;
    uint64_t result;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_FSTATFS64, fd))
        result = uint64_t(asFileOperation<FILE_FSTATFS64>(method)(t, &failed, fd, sizeof *record,
                                                                  record));
    else
        result = hostFstatfs64(&failed, fd, sizeof *record, record);
    return failed ? int(result) : 0;
}

SyscallReturn answerOld(bool* isError, int error, uint32_t buffer, const HostStatfsRecord& record)
{
    // The error comes first because the record is not initialised by the callers and may hold
    // nothing after a failure.
    if (error != 0)
        return failSyscall(isError, error);
    // An EOVERFLOW answer leaves the subject's buffer unwritten.
    if (!fitsX86Statfs(record))
        return failSyscall(isError, EOVERFLOW);
    storeX86Statfs(buffer, record);
    return 0;
}

SyscallReturn answer64(bool* isError, int error, uint32_t buffer, const HostStatfsRecord& record)
{
    if (error != 0)
        return failSyscall(isError, error);
    // No fit check is needed for the counts, which keep their 64 bits in this record.
    storeX86Statfs64(buffer, record);
    return 0;
}

constexpr uint64_t kHostUstat = SYS_ustat;

// A mount point of mountinfo with its octal escapes (\040 for a blank) undone, in place.
void unescapeMountPoint(char* text)
{
    char* out = text;
    for (const char* in = text; *in != '\0'; ++out) {
        // A first digit of at most 3 keeps the value within a byte: \040 gives 0 * 64 + 4 * 8 + 0
        // = 32. The tests run left to right and stop at the terminating zero, so a backslash near
        // the end reads nothing beyond it. Four characters become one, so out never overtakes in.
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out = char((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 4;
        } else {
            *out = *in++;
        }
    }
    *out = '\0';
}

// For a host that does not serve ustat (qemu user mode): the file system of the device is
// found among the mounts and asked with statfs, as the kernel asks the device's super block.
// EINVAL when no mount has that device.
int ustatFromMounts(uint32_t device, HostUstatRecord* record)
{
    // The major number sits in bits 8 to 19; the minor has its low byte in bits 0 to 7 and the
    // rest in bits 20 to 31. Device 0x100803 is major 8 and minor 0x03 | 0x100 = 259.
    const unsigned major = (device & 0xfff00u) >> 8;
    const unsigned minor = (device & 0xffu) | ((device >> 12) & 0xfff00u);
    FILE* mounts = fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr)
        return ENOSYS;
    char line[8192];
    char point[4096];
    int error = EINVAL;
    // Stops at the first mount of the device that answers statfs. One that fails is passed over,
    // since the same device may be mounted elsewhere too.
    while (error != 0 && fgets(line, sizeof line, mounts) != nullptr) {
        unsigned mountMajor = 0;
        unsigned mountMinor = 0;
        // The starred fields are skipped and not counted, so 3 means that major, minor and mount
        // point were all read. The width 4095 leaves room in point for the terminating zero.
        if (sscanf(line, "%*u %*u %u:%u %*s %4095s", &mountMajor, &mountMinor, point) != 3 ||
            mountMajor != major || mountMinor != minor)
            continue;
        unescapeMountPoint(point);
        struct statfs fs;
        if (statfs(point, &fs) != 0)
            continue;
        *record = HostUstatRecord();
        // A statfs answer has no volume names, so both name fields stay zero from the reset above.
        record->freeBlocks = int32_t(fs.f_bfree);
        record->freeInodes = uint64_t(fs.f_ffree);
        error = 0;
    }
    fclose(mounts);
    return error;
}
constexpr uint64_t kHostSysfs = SYS_sysfs;
// Longer than any file-system type name the kernel registers.
constexpr uint32_t kSysfsNameRoom = 256;

SyscallReturn sysfsTypeName(ThreadContext* t, bool* isError, int32_t index, uint32_t buffer)
{
    // Refused before the widening to uint64_t, which would turn -1 into a huge index.
    if (index < 0)
        return failSyscall(isError, EINVAL);
    // Only the first byte can be checked yet: the length is unknown until the host has named the
    // type.
    if (!theFuse->validateSubjectAddress(t, buffer, false, true)) {
        // The host reports the bad buffer itself.
        bool failed = false;
        uint64_t result = fileSystemHost(&failed, kHostSysfs, 2, uint64_t(index), 0);
        return passHostResult(isError, failed, result);
    }
    // The host writes into this local array, and the subject's buffer is touched only once the
    // length is known.
    char name[kSysfsNameRoom] = {};
    bool failed = false;
    uint64_t result = fileSystemHost(&failed, kHostSysfs, 2, uint64_t(index), hostWord(name));
    if (failed)
        return passHostResult(isError, failed, result);
    // Counts the terminating zero: "ext4" needs 5 bytes. The limit of 255 keeps the length within
    // the array. Just these bytes must be writable, so a short buffer at the end of a mapping is
    // enough for a short name.
    const uint32_t length = uint32_t(strnlen(name, sizeof name - 1)) + 1;
    if (!writable(t, buffer, length))
        return failSyscall(isError, EFAULT);
    copyTargetToSubject(name, buffer, length);
    return SyscallReturn(result);
}

} // namespace

SyscallReturn SyscallHandler::statfs(ThreadContext* t, bool* isError)
{
    const uint32_t buffer = argument(t, 2);
    // The buffer is checked ahead of the path, so a call with both bad gets EFAULT.
    if (!writable(t, buffer, kX86StatfsSize))
        return failSyscall(isError, EFAULT);
    HostStatfsRecord record;
    int error = statfsOfPath(t, argument(t, 1), &record);
    return answerOld(isError, error, buffer, record);
}

SyscallReturn SyscallHandler::statfs64(ThreadContext* t, bool* isError)
{
    // The caller passes the size of its record, and only exactly 84 is accepted; this is tested
    // before the buffer or the path.
    if (argument(t, 2) != kX86Statfs64Size)
        return failSyscall(isError, EINVAL);
    const uint32_t buffer = argument(t, 3);
    if (!writable(t, buffer, kX86Statfs64Size))
        return failSyscall(isError, EFAULT);
    HostStatfsRecord record;
    int error = statfsOfPath(t, argument(t, 1), &record);
    return answer64(isError, error, buffer, record);
}

SyscallReturn SyscallHandler::fstatfs(ThreadContext* t, bool* isError)
{
    const uint32_t buffer = argument(t, 2);
    // Checked before the buffer, so EBADF wins over EFAULT when both are bad.
    if (!subjectHoldsDescriptor(t, int(argument(t, 1))))
        return failSyscall(isError, EBADF);
    if (!writable(t, buffer, kX86StatfsSize))
        return failSyscall(isError, EFAULT);
    HostStatfsRecord record;
    int error = statfsOfDescriptor(t, int(argument(t, 1)), &record);
    return answerOld(isError, error, buffer, record);
}

SyscallReturn SyscallHandler::fstatfs64(ThreadContext* t, bool* isError)
{
    // The order decides the errno when several arguments are bad: size, then descriptor, then
    // buffer.
    if (argument(t, 2) != kX86Statfs64Size)
        return failSyscall(isError, EINVAL);
    const uint32_t buffer = argument(t, 3);
    if (!subjectHoldsDescriptor(t, int(argument(t, 1))))
        return failSyscall(isError, EBADF);
    if (!writable(t, buffer, kX86Statfs64Size))
        return failSyscall(isError, EFAULT);
    HostStatfsRecord record;
    int error = statfsOfDescriptor(t, int(argument(t, 1)), &record);
    return answer64(isError, error, buffer, record);
}

SyscallReturn SyscallHandler::ustat(ThreadContext* t, bool* isError)
{
    const uint64_t device = argument(t, 1);
    const uint32_t buffer = argument(t, 2);
    bool failed = false;
    if (!writable(t, buffer, kX86UstatSize)) {
        // The host answers the error for a buffer it cannot write (after an unknown device's).
        uint64_t result = fileSystemHost(&failed, kHostUstat, device, ~0ull);
        // The mounts are searched here only to choose the error: EINVAL for a device that is not
        // mounted, EFAULT for one that is. The record found is dropped.
        if (failed && result == ENOSYS) {
            HostUstatRecord unused;
            const int error = ustatFromMounts(uint32_t(device), &unused);
            return failSyscall(isError, error != 0 ? error : EFAULT);
        }
        return passHostResult(isError, failed, result);
    }
    // Cleared first because storeX86Ustat copies both names whole, including bytes that nobody
    // filled in.
    HostUstatRecord record = {};
    uint64_t result = fileSystemHost(&failed, kHostUstat, device, hostWord(&record));
    // Only ENOSYS leads to the mounts; other errors of the host go to the subject as they are.
    // Resetting failed and result makes a successful search return 0.
    if (failed && result == ENOSYS) {
        failed = false;
        result = 0;
        if (int error = ustatFromMounts(uint32_t(device), &record))
            return failSyscall(isError, error);
    }
    if (failed)
        return passHostResult(isError, failed, result);
    storeX86Ustat(buffer, record);
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::sysfs(ThreadContext* t, bool* isError)
{
    bool failed = false;
    switch (int32_t(argument(t, 1))) {
    case 1: {
        SubjectPathArgument name;
        // Read as plain text and not resolved like a path, because the argument is the name of a
        // file-system type.
        if (int error = name.read(t, argument(t, 2)))
            return failSyscall(isError, error);
        uint64_t result = fileSystemHost(&failed, kHostSysfs, 1, hostWord(name.text()));
        return passHostResult(isError, failed, result);
    }
    case 2:
        return sysfsTypeName(t, isError, int32_t(argument(t, 2)), argument(t, 3));
    case 3: {
        // This form takes no further argument, and its answer is the return value alone, so no
        // subject memory is involved.
        uint64_t result = fileSystemHost(&failed, kHostSysfs, 3);
        return passHostResult(isError, failed, result);
    }
    default:
        return failSyscall(isError, EINVAL);
    }
}
