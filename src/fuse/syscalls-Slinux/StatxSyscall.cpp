// statx: the host's statx record of the jailed path or of the descriptor, its fields turned to
// the subject's byte order (the record has one layout on every architecture). A file of an
// emulated kind has only a stat record: it gives the basic fields, as a file system that knows
// no more would.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/AtPath.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/StatTargets.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

namespace {

// Answers statx by filling a 256-byte record in host byte order and then storing it field by field
// into subject memory. The host's own statx fills the record unless a special-file method serves
// the file; then the record is built from that method's stat result. A host record reached through
// a path has its directory link count corrected before it is stored. Flags and mask are checked
// first, then the path, then the lookup runs, and the output buffer is checked last.
constexpr uint32_t kSymlinkNoFollow = 0x100;
constexpr uint32_t kNoAutomount = 0x800;
constexpr uint32_t kEmptyPath = 0x1000;
// Two bits that select how fresh the data must be. Either may be set alone; both together are
// refused with EINVAL.
constexpr uint32_t kSyncType = 0x6000;
constexpr uint32_t kKnownFlags = kSymlinkNoFollow | kNoAutomount | kEmptyPath | kSyncType;
constexpr uint32_t kReservedMask = 0x80000000u;
// This mask is reported for records made from stat. It lacks 0x800, the birth time bit, because a
// stat record has no birth time.
constexpr uint32_t kBasicStats = 0x7ff;
constexpr uint32_t kRecordSize = 256;

// The record's fields: offset and width in bytes; the bytes between and after them are 0.
struct StatxField {
    // Only widths 2, 4 and 8 may be used: storeRecord treats any width other than 2 or 4 as 8.
    uint16_t offset;
    uint8_t size;
};

// A field without a row here reaches the subject as zero, even if the host filled it in.
const StatxField kFields[] = {
    {0, 4},   {4, 4},   {8, 8},   {16, 4},  {20, 4},  {24, 4},  {28, 2},  {32, 8},  // .. ino
    {40, 8},  {48, 8},  {56, 8},                                                    // .. attr mask
    {64, 8},  {72, 4},  {80, 8},  {88, 4},  {96, 8},  {104, 4}, {112, 8}, {120, 4}, // times
    {128, 4}, {132, 4}, {136, 4}, {140, 4}, {144, 8}, {152, 4}, {156, 4}, {160, 8},
    {168, 4}, {172, 4}, {176, 4}, {180, 4}, {184, 4},
};

// These offsets must match rows of `kFields`, and the types used with get and put must match the
// widths there.
enum Offset : uint16_t {
    kMask = 0, kBlockSize = 4, kLinks = 16, kUid = 20, kGid = 24, kMode = 28, kInode = 32,
    kSize = 40, kBlocks = 48, kAccess = 64, kChange = 96, kModify = 112, kRdevMajor = 128,
    kRdevMinor = 132, kDevMajor = 136, kDevMinor = 140,
};

// The host record is in host byte order: fields are read and written through these.
template <typename T> T get(const uint8_t* record, uint16_t offset)
{
    T value;
    // Copying bytes avoids alignment and aliasing trouble, since the record is a plain byte array.
    memcpy(&value, record + offset, sizeof value);
    return value;
}

template <typename T> void put(uint8_t* record, uint16_t offset, T value)
{
    // The width comes from T, so callers name the type explicitly instead of letting the argument
    // decide it.
    memcpy(record + offset, &value, sizeof value);
}

void putTime(uint8_t* record, uint16_t offset, const struct timespec& time)
{
    // A time takes 12 bytes: access time at 64 puts its seconds at 64 and its nanoseconds at 72,
    // as the rows {64, 8} and {72, 4} expect.
    put<int64_t>(record, offset, time.tv_sec);
    put<uint32_t>(record, offset + 8, uint32_t(time.tv_nsec));
}

// The basic fields of a stat record, for the files the host has no statx of.
void fromStat(const TargetStat64& st, uint8_t* record)
{
    // The mask is the same whatever the subject asked for. The attributes and birth time are not
    // written here and are zero only because statx clears the record beforehand.
    put<uint32_t>(record, kMask, kBasicStats);
    put<uint32_t>(record, kBlockSize, uint32_t(st.st_blksize));
    put<uint32_t>(record, kLinks, uint32_t(st.st_nlink));
    put<uint32_t>(record, kUid, st.st_uid);
    put<uint32_t>(record, kGid, st.st_gid);
    put<uint16_t>(record, kMode, uint16_t(st.st_mode));
    put<uint64_t>(record, kInode, st.st_ino);
    put<uint64_t>(record, kSize, uint64_t(st.st_size));
    put<uint64_t>(record, kBlocks, uint64_t(st.st_blocks));
    putTime(record, kAccess, st.st_atim);
    putTime(record, kChange, st.st_ctim);
    putTime(record, kModify, st.st_mtim);
    // statx keeps device numbers in two parts: device 0x801 becomes major 8 and minor 1.
    put<uint32_t>(record, kRdevMajor, major(st.st_rdev));
    put<uint32_t>(record, kRdevMinor, minor(st.st_rdev));
    put<uint32_t>(record, kDevMajor, major(st.st_dev));
    put<uint32_t>(record, kDevMinor, minor(st.st_dev));
}

// A host directory's link count, corrected as for stat.
void correctLinks(const char* path, uint8_t* record)
{
    // A temporary stat record lets the stat correction be reused; only the mode and link count are
    // filled, the two fields it reads.
    TargetStat64 st;
    memset(&st, 0, sizeof st);
    st.st_mode = get<uint16_t>(record, kMode);
    st.st_nlink = get<uint32_t>(record, kLinks);
    if (!S_ISDIR(st.st_mode))
        return;
    correctDirectoryLinkCount(path, &st);
    put<uint32_t>(record, kLinks, uint32_t(st.st_nlink));
}

void storeRecord(uint32_t address, const uint8_t* record)
{
    // Clearing comes before the fields, or it would erase them. It also keeps old subject bytes
    // out of the gaps, such as bytes 30 and 31 after the mode. The caller must have checked all
    // 256 bytes.
    for (uint32_t i = 0; i < kRecordSize; i += 4)
        storeSubjectU32(address + i, 0);
    for (const StatxField& field : kFields) {
        switch (field.size) {
        case 2:
            storeSubjectU16(address + field.offset, get<uint16_t>(record, field.offset));
            break;
        case 4:
            storeSubjectU32(address + field.offset, get<uint32_t>(record, field.offset));
            break;
        default: {
            const uint64_t value = get<uint64_t>(record, field.offset);
            // An 8-byte field goes out as two 32-bit stores, low word first, as the subject
            // expects.
            storeSubjectU32(address + field.offset, uint32_t(value));
            storeSubjectU32(address + field.offset + 4, uint32_t(value >> 32));
            break;
        }
        }
    }
}

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
// Sign extension keeps negative descriptors negative in the 64-bit argument: AT_FDCWD, -100,
// becomes 0xFFFFFFFFFFFFFF9C.
uint64_t word(int value) { return uint64_t(int64_t(value)); }

SyscallReturn hostStatx(bool* isError, int dirfd, const char* path, uint32_t flags,
                        uint32_t mask, uint8_t* record)
{
    return SyscallReturn(rawHostSyscall(isError, SYS_statx, word(dirfd), word(path), flags, mask,
                                        word(record)));
}

// The record of the descriptor's own file (an empty path with AT_EMPTY_PATH).
SyscallReturn describeDescriptor(ThreadContext* t, bool* isError, int fd, uint32_t flags,
                                 uint32_t mask, uint8_t* record)
{
    // This test comes first, so a number that is not a program descriptor gives EBADF without any
    // method or host call being tried.
    if (!isProgramDescriptor(t, fd))
        return fail(isError, EBADF);
    // Only the existence of a method is tested here; fstatTarget looks it up again and runs it.
    if (getSpecialFileMethodForDescriptor(t, FILE_FSTAT64, fd) != nullptr) {
        TargetStat64 st;
        const SyscallReturn result = fstatTarget(t, isError, fd, &st);
        if (!*isError)
            fromStat(st, record);
        return result;
    }
    // The flags still contain the empty-path bit, without which the host would refuse the empty
    // string.
    return hostStatx(isError, fd, "", flags, mask, record);
}

// `text` stands for the subject's path where that is empty (the working directory's ".").
SyscallReturn describePath(ThreadContext* t, bool* isError, AtPath* path, int dirfd,
                           uint32_t flags, uint32_t mask, uint8_t* record,
                           const char* text = nullptr)
{
    const bool noFollow = (flags & kSymlinkNoFollow) != 0;
    if (int error = path->resolve(t, dirfd, !noFollow, text))
        return fail(isError, error);
    // Needed only when the last link is kept: an escape symlink must still be described as the
    // object it names, as in lstatTarget.
    if (noFollow)
        path->followEscapeSymlink(t);
    // The slot must agree with the cast used below, because the method pointer is untyped until it
    // is cast.
    const FileSyscallType slot = noFollow ? FILE_LSTAT64 : FILE_STAT64;
    if (SpecialFileMethod method = getSpecialFileMethodForPath(slot, path->copy)) {
        TargetStat64 st;
        const SyscallReturn result =
            noFollow ? asFileOperation<FILE_LSTAT64>(method)(t, isError, path->copy, &st)
                     : asFileOperation<FILE_STAT64>(method)(t, isError, path->copy, &st);
        path->checkCopyLength("static SyscallReturn SyscallHandler::statx(ThreadContext*, bool*)");
        if (!*isError)
            fromStat(st, record);
        return result;
    }
    // The pin follows the same choice as the resolution above, so both agree on whether the last
    // link is followed.
    if (int error =
            path->pin(noFollow ? PinnedHostPath::KEEP_LAST : PinnedHostPath::FOLLOW_LAST))
        return fail(isError, error);
    const SyscallReturn result =
        hostStatx(isError, dirfd, path->hostPath(), flags & ~kEmptyPath, mask, record);
    if (!*isError)
        correctLinks(path->copy, record);
    return result;
}

} // namespace

SyscallReturn SyscallHandler::statx(ThreadContext* t, bool* isError)
{
    const int dirfd = int(subjectConventions->getSyscallArg(t, 1));
    const uint32_t pathAddress = subjectConventions->getSyscallArg(t, 2);
    const uint32_t flags = subjectConventions->getSyscallArg(t, 3);
    const uint32_t mask = subjectConventions->getSyscallArg(t, 4);
    const uint32_t buffer = subjectConventions->getSyscallArg(t, 5);
    // Unknown flags, both sync bits together and the reserved mask bit are refused before any
    // subject memory is read: 0x2000 and 0x4000 pass, 0x6000 does not.
    if ((flags & ~kKnownFlags) != 0 || (flags & kSyncType) == kSyncType ||
        (mask & kReservedMask) != 0)
        return fail(isError, EINVAL);
    if (!theFuse->validateSubjectAddress(t, pathAddress, true, false))
        return fail(isError, EFAULT);
    AtPath path;
    if (int error = path.read(t, pathAddress))
        return fail(isError, error);
    uint8_t record[kRecordSize];
    // Clearing is required because fromStat leaves several fields unwritten, and storeRecord
    // copies every listed field.
    memset(record, 0, sizeof record);
    SyscallReturn result;
    // An empty path with the flag set means the descriptor itself, or the working directory if
    // dirfd is AT_FDCWD. Without the flag, an empty path goes through ordinary resolution.
    if (path.text()[0] == '\0' && (flags & kEmptyPath) && dirfd != AT_FDCWD)
        result = describeDescriptor(t, isError, dirfd, flags, mask, record);
    else if (path.text()[0] == '\0' && (flags & kEmptyPath))
        result = describePath(t, isError, &path, dirfd, flags, mask, record, ".");
    else
        result = describePath(t, isError, &path, dirfd, flags, mask, record);
    if (*isError)
        return result;
    // Checked only after the lookup, so a missing file with a bad buffer reports the lookup's
    // error, not EFAULT.
    if (!theFuse->validateSubjectRange(t, buffer, kRecordSize, false, true))
        return fail(isError, EFAULT);
    storeRecord(buffer, record);
    return 0;
}
