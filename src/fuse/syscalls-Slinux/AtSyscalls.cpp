// openat, futimesat and fstatat64, and the bodies of mkdir, mknod, chown, chmod and access in
// their *at forms: the path is brought into the subject world relative to the directory
// descriptor, an emulated kind may answer, otherwise the host *at call gets the subject's dirfd
// and the jailed path.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/AtHostWrappers.h"
#include "fuse/syscalls-Slinux/AtPath.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/DescriptorOpening.h"
#include "fuse/syscalls-Slinux/PathCallBodies.h"
#include "fuse/syscalls-Slinux/StatRecords.h"
#include "fuse/syscalls-Slinux/StatTargets.h"

#include "platform/HostSyscall.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Carries out path calls that are given relative to a directory descriptor. The usual course is to
// read the subject's string, resolve it against dirfd, ask for an emulated kind by the full copy,
// and, if there is none, pin the path and make the host call. An open leaves the host side to
// openJailedPath, and the bodies that accept kEmptyPath can act on the descriptor itself. Failure
// travels as a true *isError with the errno as the return value. The three target functions at the
// end skip these steps and pass their arguments straight to the host.
constexpr int kHostNoFollow = 0100000;
constexpr uint32_t kSymlinkNoFollow = 0x100;
constexpr uint32_t kEmptyPath = 0x1000;
constexpr uint32_t kEffectiveAccess = 0x200;
constexpr uint32_t kNoAutomount = 0x800;

// Returns the errno as a positive value; only the flag tells it from a result, so both have to be
// set together.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
// The int is sign-extended before it becomes unsigned, so AT_FDCWD (-100) reaches the 64-bit
// register as 0xFFFFFFFFFFFFFF9C and is still -100 to the host.
uint64_t word(int value) { return uint64_t(int64_t(value)); }

// Arguments left out go to the host as zero. The outcome flag is left to rawHostSyscall, so
// callers return the result as it comes or test *isError afterwards.
SyscallReturn host(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3 = 0,
                   uint64_t a4 = 0, uint64_t a5 = 0)
{
    return SyscallReturn(rawHostSyscall(isError, number, a1, a2, a3, a4, a5));
}

// Reads and resolves the path at `address`: 0 or the errno.
int preparePath(ThreadContext* t, AtPath* path, int dirfd, uint32_t address, bool follow)
{
    // The string is fetched before dirfd is looked at, so an unreadable path wins over a bad
    // descriptor.
    if (int error = path->read(t, address))
        return error;
    return path->resolve(t, dirfd, follow);
}

} // namespace

SyscallReturn SyscallHandler::openat(ThreadContext* t, bool* isError)
{
    const int dirfd = int(argument(t, 1));
    const int hostFlags = hostOpenFlags(argument(t, 3));
    const int mode = int(argument(t, 4));
    const bool noFollow = (hostFlags & kHostNoFollow) != 0;
    // Creating with O_EXCL must fail on a link that already has the name, even a dangling one, so
    // the walk below must not go through it.
    const bool exclusiveCreate = (hostFlags & O_CREAT) && (hostFlags & O_EXCL);
    AtPath path;
    if (int error = path.read(t, argument(t, 2)))
        return fail(isError, error);
    // Asked before the main resolve, because a creating open of "dir/new/" has its answer already,
    // whether or not "new" exists. An open without O_CREAT skips this, as a trailing slash is
    // legal there.
    if (hostFlags & O_CREAT) {
        if (int error = createdNameEndsInSlash(t, dirfd, path.text()))
            return fail(isError, error);
    }
    if (int error = path.resolve(t, dirfd, !noFollow && !exclusiveCreate))
        return fail(isError, error);
    if (noFollow)
        path.followEscapeSymlink(t);
    // The kind is looked up by the full copy, not by jailed, which may be relative to dirfd and
    // would not name one file by itself.
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_OPEN, path.copy)) {
        SyscallReturn result = asFileOperation<FILE_OPEN>(method)(t, isError, path.copy,
                                                                  hostFlags, mode);
        path.checkCopyLength("static SyscallReturn SyscallHandler::openat(ThreadContext*, bool*)");
        return keepOpenedInTable(t, isError, result);
    }
    // The inner open is an argument, so it has finished and set *isError before keepOpenedInTable
    // starts. Emulated and host descriptors both pass through that function.
    return keepOpenedInTable(
        t, isError, openJailedPath(t, isError, dirfd, path.jailed, path.copy, hostFlags, mode, true));
}

SyscallReturn mkdirPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t address, int mode)
{
    AtPath path;
    if (int error = path.read(t, address))
        return fail(isError, error);
    char trimmed[BaseFuse::kPathBufferSize];
    // The subject's text is left as read; the slashes are cut from a local copy. A returned length
    // above sizeof trimmed - 1 means that the text and its terminator did not fit.
    size_t length = Utility::copyStringBounded(trimmed, path.text(), sizeof trimmed);
    if (length > sizeof trimmed - 1)
        return fail(isError, ENAMETOOLONG);
    // mkdir accepts "a/b//" and creates "a/b", so the slashes go before the walk. A lone "/"
    // stays, because the loop stops at length 1.
    while (length > 1 && trimmed[length - 1] == '/')
        trimmed[--length] = '\0';
    // The last link is not followed: a link that already has the new name must make the call fail,
    // not create a directory at its target.
    if (int error = path.resolve(t, dirfd, false, trimmed))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_MKDIR, path.copy)) {
        SyscallReturn result = asFileOperation<FILE_MKDIR>(method)(t, isError, path.copy, mode);
        path.checkCopyLength("static SyscallReturn SyscallHandler::mkdirat(ThreadContext*, bool*)");
        return result;
    }
    if (int error = path.pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    return host(isError, SYS_mkdirat, word(dirfd), word(path.hostPath()), word(mode));
}

SyscallReturn mknodPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t address, int mode,
                          uint32_t device)
{
    // The type is judged before the path is read: a directory is EPERM, an unknown type EINVAL.
    switch (mode & 0xF000) {
    // A mode without type bits, such as 0644, is valid and stands for a regular file, the same as
    // 0100644, whose type bits are 0x8000.
    case 0:
    case 0x8000: // regular
    case 0x2000: // character device
    case 0x6000: // block device
    case 0x1000: // FIFO
    case 0xC000: // socket
        break;
    case 0x4000:
        return fail(isError, EPERM);
    default:
        return fail(isError, EINVAL);
    }
    // The new name is never followed: a dangling link there makes EEXIST, as the kernel says.
    AtPath path;
    if (int error = preparePath(t, &path, dirfd, address, false))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_MKNOD, path.copy)) {
        SyscallReturn result =
            asFileOperation<FILE_MKNOD>(method)(t, isError, path.copy, mode, device);
        path.checkCopyLength("static SyscallReturn SyscallHandler::mknodat(ThreadContext*, bool*)");
        return result;
    }
    // KEEP_LAST matches the walk above, which left the last component unfollowed; both steps must
    // treat a link there alike.
    if (int error = path.pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    return host(isError, SYS_mknodat, word(dirfd), word(path.hostPath()), word(mode), device);
}

SyscallReturn chownPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t address,
                          uint32_t owner, uint32_t group, uint32_t flags)
{
    const bool noFollow = (flags & kSymlinkNoFollow) != 0;
    AtPath path;
    if (int error = path.read(t, address))
        return fail(isError, error);
    // An empty path without kEmptyPath is not caught here but goes on to resolve, which answers
    // ENOENT.
    if (path.text()[0] == '\0' && (flags & kEmptyPath)) {
        // The descriptor itself, as fchown (the working directory for AT_FDCWD); the host
        // takes no path text here, and an O_PATH descriptor serves as well.
        if (dirfd != AT_FDCWD) {
            // AT_FDCWD is no real descriptor number, so no emulated kind is looked up for it and
            // the host call below handles it.
            if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_FCHOWN, dirfd))
                return asFileOperation<FILE_FCHOWN>(method)(t, isError, dirfd, owner, group);
        }
        return host(isError, SYS_fchownat, word(dirfd), word(""), owner, group,
                    flags & (kEmptyPath | kSymlinkNoFollow));
    }
    if (int error = path.resolve(t, dirfd, !noFollow))
        return fail(isError, error);
    // Needed only when the last link was kept: the walk then stopped on the link itself, which may
    // be an escape symlink that stands for a host path.
    if (noFollow)
        path.followEscapeSymlink(t);
    // The slot asked for here and the template argument used for the call below must agree, so
    // both are chosen by noFollow.
    const FileSyscallType slot = noFollow ? FILE_LCHOWN : FILE_CHOWN;
    if (SpecialFileMethod method = getSpecialFileMethodForPath(slot, path.copy)) {
        SyscallReturn result =
            noFollow ? asFileOperation<FILE_LCHOWN>(method)(t, isError, path.copy, owner, group)
                     : asFileOperation<FILE_CHOWN>(method)(t, isError, path.copy, owner, group);
        path.checkCopyLength("static SyscallReturn SyscallHandler::fchownat(ThreadContext*, bool*)");
        return result;
    }
    // The pin makes the same choice about the last component as the walk did. With KEEP_LAST the
    // flags passed on still hold kSymlinkNoFollow, so the host changes the link and not its
    // target.
    if (int error =
            path.pin(noFollow ? PinnedHostPath::KEEP_LAST : PinnedHostPath::FOLLOW_LAST))
        return fail(isError, error);
    return host(isError, SYS_fchownat, word(dirfd), word(path.hostPath()), owner, group, flags);
}

SyscallReturn SyscallHandler::futimesat(ThreadContext* t, bool* isError)
{
    const int dirfd = int(argument(t, 1));
    const uint32_t pathAddress = argument(t, 2);
    const uint32_t times = argument(t, 3);
    // As the kernel: the times first, then a null path names the descriptor itself.
    struct timeval pair[2];
    if (times != 0) {
        // The 16 bytes are two records of 8, each a 32-bit seconds value followed by 32-bit
        // microseconds; the second record starts at times + 8.
        if (!theFuse->validateSubjectRange(t, times, 16, true, false))
            return fail(isError, EFAULT);
        for (int i = 0; i < 2; ++i) {
            // Loaded as signed values, so a time before 1970 stays negative when it is widened to
            // the host's field.
            pair[i].tv_sec = loadSubjectS32(times + 8 * i);
            pair[i].tv_usec = loadSubjectS32(times + 8 * i + 4);
            // The accepted range is 0 to 999999; 1000000 is already EINVAL. The check runs per
            // record, so a bad second one also ends the call before any file is touched.
            if (pair[i].tv_usec < 0 || pair[i].tv_usec >= 1000000)
                return fail(isError, EINVAL);
        }
    }
    // A null pointer asks for the current time. In that case pair was never filled and must not be
    // read.
    const struct timeval* hostTimes = times != 0 ? pair : nullptr;
    // A null path together with AT_FDCWD does not enter here; it goes on to the path read below.
    if (pathAddress == 0 && dirfd != AT_FDCWD) {
        // The number comes from the subject, so one that is not a descriptor of the program gets
        // EBADF without reaching the host.
        if (!isProgramDescriptor(t, dirfd))
            return fail(isError, EBADF);
        struct timespec exact[2] = {};
        // The loop is skipped when times is null. The largest microsecond value, 999999, becomes
        // 999999000 nanoseconds, still below one second.
        for (int i = 0; times != 0 && i < 2; ++i) {
            exact[i].tv_sec = pair[i].tv_sec;
            exact[i].tv_nsec = pair[i].tv_usec * 1000;
        }
        // utimensat with a null path acts on dirfd itself. It takes nanoseconds, which is why the
        // pairs were converted, while the path call further down takes them as they are.
        return host(isError, SYS_utimensat, word(dirfd), 0, word(times != 0 ? exact : nullptr),
                    0);
    }
    AtPath path;
    if (int error = preparePath(t, &path, dirfd, pathAddress, true))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_UTIMES, path.copy)) {
        SyscallReturn result = asFileOperation<FILE_UTIMES>(method)(t, isError, path.copy,
                                                                    hostTimes);
        path.checkCopyLength(
            "static SyscallReturn SyscallHandler::futimesat(ThreadContext*, bool*)");
        return result;
    }
    if (int error = path.pin(PinnedHostPath::FOLLOW_LAST))
        return fail(isError, error);
    return host(isError, SYS_futimesat, word(dirfd), word(path.hostPath()), word(hostTimes));
}

SyscallReturn SyscallHandler::fstatat64(ThreadContext* t, bool* isError)
{
    const int dirfd = int(argument(t, 1));
    const uint32_t pathAddress = argument(t, 2);
    const uint32_t buffer = argument(t, 3);
    const uint32_t flags = argument(t, 4);
    // Unknown flags are refused before anything is read.
    if ((flags & ~(kSymlinkNoFollow | kNoAutomount | kEmptyPath)) != 0)
        return fail(isError, EINVAL);
    // Both addresses are checked before any lookup, so a bad result buffer is EFAULT even when the
    // file does not exist. A path address that fails the check is refused even with kEmptyPath
    // set.
    if (!theFuse->validateSubjectAddress(t, pathAddress, true, false) ||
        !theFuse->validateSubjectRange(t, buffer, StatRecordSizes::kStat64, false, true))
        return fail(isError, EFAULT);
    AtPath path;
    if (int error = path.read(t, pathAddress))
        return fail(isError, error);
    // Every branch below fills this one local record, and the subject's buffer is written from it
    // once at the end.
    TargetStat64 st;
    SyscallReturn result;
    if (path.text()[0] == '\0' && (flags & kEmptyPath)) {
        // fstat of the descriptor itself (glibc's fstat once statx is refused).
        result = dirfd == AT_FDCWD ? statTarget(t, isError, ".", &st)
                                   : fstatTarget(t, isError, dirfd, &st);
    } else {
        const bool noFollow = (flags & kSymlinkNoFollow) != 0;
        if (int error = path.resolve(t, dirfd, !noFollow))
            return fail(isError, error);
        if (noFollow)
            path.followEscapeSymlink(t);
        const FileSyscallType slot = noFollow ? FILE_LSTAT64 : FILE_STAT64;
        if (SpecialFileMethod method = getSpecialFileMethodForPath(slot, path.copy)) {
            result = noFollow ? asFileOperation<FILE_LSTAT64>(method)(t, isError, path.copy, &st)
                              : asFileOperation<FILE_STAT64>(method)(t, isError, path.copy, &st);
            path.checkCopyLength(
                "static SyscallReturn SyscallHandler::fstatat64(ThreadContext*, bool*)");
        } else {
            if (int error = path.pin(noFollow ? PinnedHostPath::KEEP_LAST
                                              : PinnedHostPath::FOLLOW_LAST))
                return fail(isError, error);
            // kEmptyPath is dropped because a path is given here; kSymlinkNoFollow and
            // kNoAutomount still reach the host.
            result = host(isError, SYS_newfstatat, word(dirfd), word(path.hostPath()),
                          word(&st), flags & ~kEmptyPath);
            // Only a successful host call has filled st, so the link count is corrected on that
            // condition. Records from emulated kinds are left as they were given.
            if (!*isError)
                correctDirectoryLinkCount(path.copy, &st);
        }
    }
    // On failure the subject's buffer is left untouched, as st may hold nothing.
    if (*isError)
        return result;
    putStat64(buffer, &st);
    return 0;
}

SyscallReturn chmodPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t address, int mode)
{
    AtPath path;
    // This call carries no flags argument, so the last link is always followed, here and in the
    // pin below.
    if (int error = preparePath(t, &path, dirfd, address, true))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_CHMOD, path.copy)) {
        SyscallReturn result = asFileOperation<FILE_CHMOD>(method)(t, isError, path.copy, mode);
        path.checkCopyLength("static SyscallReturn SyscallHandler::fchmodat(ThreadContext*, bool*)");
        return result;
    }
    if (int error = path.pin(PinnedHostPath::FOLLOW_LAST))
        return fail(isError, error);
    return host(isError, SYS_fchmodat, word(dirfd), word(path.hostPath()), word(mode));
}

SyscallReturn accessPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t address, int mode,
                           uint32_t flags)
{
    // The kernel refuses the mode, then the flags, before it reads the path.
    if (mode & ~7)
        return fail(isError, EINVAL);
    // kNoAutomount, which fstatat64 accepts, is refused here.
    if (flags & ~(kEffectiveAccess | kSymlinkNoFollow | kEmptyPath))
        return fail(isError, EINVAL);
    // Only these two change what the host is asked; a plain faccessat needs no newer call.
    const uint32_t hostFlags = flags & (kEffectiveAccess | kSymlinkNoFollow);
    const bool noFollow = (flags & kSymlinkNoFollow) != 0;
    AtPath path;
    if (int error = path.read(t, address))
        return fail(isError, error);
    if (path.text()[0] == '\0' && (flags & kEmptyPath)) {
        // The descriptor's own file (the working directory for AT_FDCWD).
        if (dirfd != AT_FDCWD && !isProgramDescriptor(t, dirfd))
            return fail(isError, EBADF);
        // The older faccessat takes no flags and could not be told to accept an empty path, so
        // this case needs faccessat2 even when hostFlags is 0.
        return host(isError, SYS_faccessat2, word(dirfd), word(""), word(mode),
                    hostFlags | kEmptyPath);
    }
    if (int error = path.resolve(t, dirfd, !noFollow))
        return fail(isError, error);
    if (noFollow)
        path.followEscapeSymlink(t);
    // The emulated kind receives hostFlags, so kEmptyPath never reaches it; it has no meaning once
    // the path is not empty.
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_ACCESS, path.copy)) {
        SyscallReturn result =
            asFileOperation<FILE_ACCESS>(method)(t, isError, path.copy, mode, int(hostFlags));
        path.checkCopyLength(
            "static SyscallReturn SyscallHandler::faccessat(ThreadContext*, bool*)");
        return result;
    }
    if (int error = path.pin(noFollow ? PinnedHostPath::KEEP_LAST : PinnedHostPath::FOLLOW_LAST))
        return fail(isError, error);
    // Flags of 0x1000 with a path that is not empty leave hostFlags at 0 and take this plain call,
    // while 0x200 or 0x100 go on to faccessat2.
    if (hostFlags == 0)
        return host(isError, SYS_faccessat, word(dirfd), word(path.hostPath()), word(mode));
    return host(isError, SYS_faccessat2, word(dirfd), word(path.hostPath()), word(mode),
                hostFlags);
}

// Failure is reported in the libc manner, as -1 with errno set, and not through an isError flag.
// The kernel adds no terminator to the link text, so the caller has to use the returned length.
int targetReadlinkat(int dirfd, const char* path, char* buffer, size_t size)
{
    return int(syscall(SYS_readlinkat, dirfd, path, buffer, size));
}

// The path is handed on as given, without resolve or pin, so it has to be a host path already or
// one relative to a host dirfd.
int targetFstatat(int dirfd, const char* path, struct stat* buffer, int flags)
{
    return int(syscall(SYS_newfstatat, dirfd, path, buffer, flags));
}

int targetFaccessat(int dirfd, const char* path, int mode, int flags)
{
    return int(syscall(SYS_faccessat, dirfd, path, mode, flags));
}
