// The family for requests no other family claims: block devices, IDE drives, file block maps,
// file-system flags and versions, VFAT directory reads and the floppy parameters. Each known
// request is one row: the i386 number, the PowerPC kernel's number and how the argument moves.
// Where the host answers a `long` and the subject expects 32 bits, the low half goes back.
#include "fuse/syscalls-Slinux/DriveRecords.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum class MiscArgument {
    kOutInt,        // the host writes an int: its word goes back
    kOutLow32,      // the host writes a long: its low half goes back
    kOutQuad,       // the host writes 64 bits: all of them go back
    kOutByte,       // the host writes a long: its low byte goes back
    kInInt,         // an int handed over by address
    kInOutInt,      // an int handed over and replaced by the host's answer
    kNone,          // 0 handed over whatever the argument
    kOutGeometry,
    kOutDriveId,
    kDriveCommand,
    kOutFloppy,
    kVfatDirectory,
    kQuietRefusal,  // EINVAL without a warning
};

struct MiscRequest {
    uint32_t subject;
    uint32_t host;
    MiscArgument argument;
};

// The file-system flag and version requests take the 64-bit kernel's own numbers (their size
// field says `long`, though the kernel moves an int): the 32-bit numbers are compatibility
// numbers that a 64-bit process is refused.
const MiscRequest kMiscRequests[] = {
    {0x125e, 0x2000125e, MiscArgument::kOutInt},             // BLKROGET
    {0x1260, 0x20001260, MiscArgument::kOutLow32},           // BLKGETSIZE
    {0x1261, 0x20001261, MiscArgument::kNone},               // BLKFLSBUF
    {0x1263, 0x20001263, MiscArgument::kOutLow32},           // BLKRAGET
    {0x1268, 0x20001268, MiscArgument::kOutInt},             // BLKSSZGET
    {0x80041270, 0x40081270, MiscArgument::kOutInt},         // BLKBSZGET
    {0x40041271, 0x80081271, MiscArgument::kInInt},          // BLKBSZSET
    {0x80041272, 0x40081272, MiscArgument::kOutQuad},        // BLKGETSIZE64
    {0x1, 0x20000001, MiscArgument::kInOutInt},              // FIBMAP
    {0x2, 0x20000002, MiscArgument::kOutInt},                // FIGETBSZ
    {0x80046601, 0x40086601, MiscArgument::kOutInt},         // file-system flags read
    {0x40046602, 0x80086602, MiscArgument::kInInt},          // file-system flags write
    {0x80047601, 0x40087601, MiscArgument::kOutInt},         // file version read
    {0x40047602, 0x80087602, MiscArgument::kInInt},          // file version write
    // The same with the 64-bit numbers, which an x86-64 kernel serves to an i386 program too.
    {0x80086601, 0x40086601, MiscArgument::kOutInt},
    {0x40086602, 0x80086602, MiscArgument::kInInt},
    {0x80087601, 0x40087601, MiscArgument::kOutInt},
    {0x40087602, 0x80087602, MiscArgument::kInInt},
    {0x0301, 0x0301, MiscArgument::kOutGeometry},            // HDIO_GETGEO
    {0x0302, 0x0302, MiscArgument::kOutByte},                // HDIO_GET_UNMASKINTR
    {0x0304, 0x0304, MiscArgument::kOutByte},                // HDIO_GET_MULTCOUNT
    {0x0308, 0x0308, MiscArgument::kOutByte},                // HDIO_GET_KEEPSETTINGS
    {0x0309, 0x0309, MiscArgument::kOutByte},                // HDIO_GET_32BIT
    {0x030a, 0x030a, MiscArgument::kOutByte},                // HDIO_GET_NOWERR
    {0x030b, 0x030b, MiscArgument::kOutByte},                // HDIO_GET_DMA
    {0x030d, 0x030d, MiscArgument::kOutDriveId},             // HDIO_GET_IDENTITY
    {0x031a, 0x031a, MiscArgument::kOutLow32},               // HDIO_GET_BUSSTATE
    {0x031f, 0x031f, MiscArgument::kDriveCommand},           // HDIO_DRIVE_CMD
    {0x0330, 0, MiscArgument::kQuietRefusal},
    {0x801c0204, 0x40200204, MiscArgument::kOutFloppy},      // FDGETPRM
    {0x82187201, 0x42307201, MiscArgument::kVfatDirectory},  // VFAT_IOCTL_READDIR_BOTH
    {0x82187202, 0x42307202, MiscArgument::kVfatDirectory},  // VFAT_IOCTL_READDIR_SHORT
};

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kDriveCommandBytes = 4;

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

bool writable(ThreadContext* thread, SubjectArg at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, false, true);
}

bool readable(ThreadContext* thread, SubjectArg at, uint32_t length)
{
    return theFuse->validateSubjectRange(thread, at, length, true, false);
}

uint32_t firstWord(const uint64_t& slot)
{
    uint32_t word;
    memcpy(&word, &slot, 4);
    return word;
}

// A word answer: the host's slot (8 bytes, the room a `long` needs) and what goes back.
SyscallReturn wordAnswer(ThreadContext* thread, bool* isError, SubjectArg fd,
                         const MiscRequest& request, SubjectArg at)
{
    const MiscArgument kind = request.argument;
    const bool handsIn = kind == MiscArgument::kInInt || kind == MiscArgument::kInOutInt;
    const bool handsOut = kind != MiscArgument::kInInt;
    const uint32_t size = kind == MiscArgument::kOutQuad ? 8 : kind == MiscArgument::kOutByte ? 1 : 4;
    if ((handsOut && !writable(thread, at, size)) || (handsIn && !readable(thread, at, 4)))
        return failSyscall(isError, EFAULT);
    uint64_t slot = 0;
    if (handsIn) {
        const uint32_t value = loadSubjectU32(at);
        memcpy(&slot, &value, 4);
    }
    const SyscallReturn result = hostIoctl(isError, fd, request.host, address(&slot));
    if (*isError || !handsOut)
        return result;
    switch (kind) {
    case MiscArgument::kOutLow32: storeSubjectU32(at, uint32_t(slot)); break;
    case MiscArgument::kOutByte: storeSubjectU8(at, uint8_t(slot)); break;
    case MiscArgument::kOutQuad:
        storeSubjectU32(at, uint32_t(slot));
        storeSubjectU32(at + 4, uint32_t(slot >> 32));
        break;
    default: storeSubjectU32(at, firstWord(slot)); break;
    }
    return result;
}

SyscallReturn geometry(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                       SubjectArg at)
{
    if (!writable(thread, at, SubjectDriveLayout::kGeometrySize))
        return failSyscall(isError, EFAULT);
    HostDriveGeometry record = {};
    const SyscallReturn result = hostIoctl(isError, fd, host, address(&record));
    if (!*isError) {
        storeSubjectU8(at, record.heads);
        storeSubjectU8(at + 1, record.sectors);
        storeSubjectU16(at + 2, record.cylinders);
        storeSubjectU32(at + SubjectDriveLayout::kGeometryStart, uint32_t(record.start));
    }
    return result;
}

SyscallReturn driveId(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                      SubjectArg at)
{
    if (!writable(thread, at, SubjectDriveLayout::kDriveIdSize))
        return failSyscall(isError, EFAULT);
    uint8_t record[SubjectDriveLayout::kDriveIdSize] = {};
    const SyscallReturn result = hostIoctl(isError, fd, host, address(record));
    if (!*isError)
        storeHostDriveId(at, record);
    return result;
}

// The four command bytes; the kernel writes the status and the sectors asked for after them,
// so the host buffer has room for those.
SyscallReturn driveCommand(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                           SubjectArg at)
{
    if (at == 0)
        return hostIoctl(isError, fd, host, 0);
    if (!readable(thread, at, kDriveCommandBytes))
        return failSyscall(isError, EFAULT);
    const uint32_t sectors = loadSubjectU8(at + 3);
    uint8_t* bytes = static_cast<uint8_t*>(calloc(1, kDriveCommandBytes + sectors * kSectorBytes));
    if (bytes == nullptr)
        return failSyscall(isError, ENOMEM);
    copySubjectToTarget(at, bytes, kDriveCommandBytes);
    const SyscallReturn result = hostIoctl(isError, fd, host, address(bytes));
    free(bytes);
    return result;
}

SyscallReturn floppy(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                     SubjectArg at)
{
    if (!writable(thread, at, SubjectDriveLayout::kFloppySize))
        return failSyscall(isError, EFAULT);
    HostFloppyParameters record = {};
    const SyscallReturn result = hostIoctl(isError, fd, host, address(&record));
    if (!*isError) {
        const uint32_t words[] = {record.size, record.sect, record.head, record.track,
                                  record.stretch};
        for (uint32_t i = 0; i < 5; ++i)
            storeSubjectU32(at + 4 * i, words[i]);
        const uint8_t bytes[] = {record.gap, record.rate, record.spec1, record.fmtGap};
        copyTargetToSubject(bytes, at + 20, 4);
        storeSubjectU32(at + SubjectDriveLayout::kFloppyName, uint32_t(record.name));
    }
    return result;
}

// Two directory records; each name is copied through its terminator, never past either side's
// 256 bytes.
SyscallReturn vfatDirectory(ThreadContext* thread, bool* isError, SubjectArg fd, uint32_t host,
                            SubjectArg at)
{
    const uint32_t size = 2 * SubjectDriveLayout::kVfatRecordSize;
    if (!writable(thread, at, size) || !readable(thread, at, size))
        return failSyscall(isError, EFAULT);
    HostVfatRecord records[2];
    memset(records, 0, sizeof records);
    const SyscallReturn result = hostIoctl(isError, fd, host, address(records));
    if (*isError)
        return result;
    for (uint32_t i = 0; i < 2; ++i) {
        const SubjectArg record = at + i * SubjectDriveLayout::kVfatRecordSize;
        storeSubjectU32(record, uint32_t(records[i].ino));
        storeSubjectU32(record + 4, uint32_t(records[i].off));
        storeSubjectU16(record + 8, records[i].reclen);
        const size_t name = strnlen(records[i].name, SubjectDriveLayout::kVfatNameSize);
        const uint32_t copied = uint32_t(name < SubjectDriveLayout::kVfatNameSize ? name + 1 : name);
        copyTargetToSubject(records[i].name, record + SubjectDriveLayout::kVfatName, copied);
    }
    return result;
}

SyscallReturn serve(ThreadContext* thread, bool* isError, SubjectArg fd,
                    const MiscRequest& request, SubjectArg at)
{
    switch (request.argument) {
    case MiscArgument::kNone: return hostIoctl(isError, fd, request.host, 0);
    case MiscArgument::kOutGeometry: return geometry(thread, isError, fd, request.host, at);
    case MiscArgument::kOutDriveId: return driveId(thread, isError, fd, request.host, at);
    case MiscArgument::kDriveCommand: return driveCommand(thread, isError, fd, request.host, at);
    case MiscArgument::kOutFloppy: return floppy(thread, isError, fd, request.host, at);
    case MiscArgument::kVfatDirectory: return vfatDirectory(thread, isError, fd, request.host, at);
    case MiscArgument::kQuietRefusal: return failSyscall(isError, EINVAL);
    default: return wordAnswer(thread, isError, fd, request, at);
    }
}

} // namespace

SyscallReturn doMiscIoctl(ThreadContext* thread, bool* isError, SubjectArg fd, SubjectArg request,
                          SubjectArg argument)
{
    for (const MiscRequest& known : kMiscRequests) {
        if (known.subject == request)
            return serve(thread, isError, fd, known, argument);
    }
    // A request no layer of a plain file knows: the kernel's answer for the descriptor's kind.
    (void)argument;
    return failSyscall(isError,
                       refuseUnserved(unknownIoctlError(fd), "ioctl 0x%x on a file", request));
}
