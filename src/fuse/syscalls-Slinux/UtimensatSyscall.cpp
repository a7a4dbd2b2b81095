// utimensat and utimensat_time64: where glibc's utime, utimes and futimens end. The path
// resolves as futimesat's, relative to the descriptor; a null path names the descriptor itself.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/ProcPathRedirection.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/AtPath.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>

namespace {

constexpr uint32_t kSymlinkNoFollow = 0x100;
// UTIME_NOW and UTIME_OMIT: positive, so sign extension keeps them.
constexpr long kTimeNow = (1L << 30) - 1;
constexpr long kTimeOmit = (1L << 30) - 2;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

bool isPlainTime(const struct timespec& time)
{
    return time.tv_nsec != kTimeNow && time.tv_nsec != kTimeOmit;
}

// A path through a /proc link (root, cwd, fd/N) with the special values or with the last
// name unfollowed: the host call on the world file the link leads to (the last name kept in
// its directory). *taken stays false for other paths, left to the kind or the host.
SyscallReturn worldFileBehindProcLink(bool* isError, const char* path,
                                      const struct timespec* times, bool follow, bool* taken)
{
    char target[BaseFuse::kPathBufferSize];
    char directory[BaseFuse::kPathBufferSize];
    const char* slash = strrchr(path, '/');
    const char* leaf = slash != nullptr ? slash + 1 : "";
    if (!follow && (*leaf == '\0' || strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0))
        follow = true;
    const char* translated = path;
    if (!follow) {
        if (size_t(slash - path) >= sizeof directory)
            return 0;
        memcpy(directory, path, size_t(slash - path));
        directory[slash - path] = '\0';
        translated = directory;
    }
    int status = 3;
    int error = ProcFileDescriptor::translatePath(translated, target, sizeof target, &status);
    // EPERM: an entry of /proc itself, no link; left to the kind as before.
    if (error == EPERM || (error == 0 && strcmp(target, translated) == 0))
        return 0;
    *taken = true;
    if (error != 0)
        return failSyscall(isError, error);
    if (!follow) {
        size_t length = strlen(target);
        if (length + 1 + strlen(leaf) >= sizeof target)
            return failSyscall(isError, ENAMETOOLONG);
        target[length] = '/';
        strcpy(target + length + 1, leaf);
    }
    PinnedHostPath pin(target, follow ? PinnedHostPath::FOLLOW_LAST : PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    return SyscallReturn(rawHostSyscall(isError, SYS_utimensat, uint64_t(int64_t(AT_FDCWD)),
                                        word(pin.path()), word(times),
                                        follow ? 0 : kSymlinkNoFollow));
}

// A kind's operation takes microseconds; the special values have no such form.
SyscallReturn offerToKind(ThreadContext* t, bool* isError, AtPath* path,
                          const struct timespec* times, bool noFollow, bool* taken)
{
    *taken = false;
    SpecialFileMethod method = getSpecialFileMethodForPath(FILE_UTIMES, path->copy);
    if (method == nullptr)
        return 0;
    const bool special = times != nullptr && !(isPlainTime(times[0]) && isPlainTime(times[1]));
    if (special || noFollow) {
        SyscallReturn result =
            worldFileBehindProcLink(isError, path->copy, times, !noFollow, taken);
        if (*taken || special)
            return result;
    }
    struct timeval pair[2];
    for (int i = 0; times && i < 2; ++i) {
        pair[i].tv_sec = times[i].tv_sec;
        pair[i].tv_usec = times[i].tv_nsec / 1000;
    }
    *taken = true;
    SyscallReturn result =
        asFileOperation<FILE_UTIMES>(method)(t, isError, path->copy, times ? pair : nullptr);
    path->checkCopyLength("static SyscallReturn SyscallHandler::utimensat(ThreadContext*, bool*)");
    return result;
}

SyscallReturn changeTimes(ThreadContext* t, bool* isError, TimeWidth width)
{
    const int dirfd = int(argument(t, 1));
    const uint32_t pathAddress = argument(t, 2);
    const uint32_t timesAddress = argument(t, 3);
    const uint32_t flags = argument(t, 4);
    // As the kernel: the times are read before the flags are judged.
    struct timespec times[2];
    if (timesAddress != 0) {
        const uint32_t bytes = timespecBytes(width);
        if (!theFuse->validateSubjectRange(t, timesAddress, 2 * bytes, true, false))
            return failSyscall(isError, EFAULT);
        loadSubjectTimespec(timesAddress, width, &times[0]);
        loadSubjectTimespec(timesAddress + bytes, width, &times[1]);
    }
    if (flags & ~kSymlinkNoFollow)
        return failSyscall(isError, EINVAL);
    const struct timespec* hostTimes = timesAddress ? times : nullptr;
    if (pathAddress == 0) {
        return SyscallReturn(rawHostSyscall(isError, SYS_utimensat, uint64_t(int64_t(dirfd)), 0,
                                            word(hostTimes), flags));
    }
    const bool noFollow = (flags & kSymlinkNoFollow) != 0;
    AtPath path;
    if (int error = path.read(t, pathAddress))
        return failSyscall(isError, error);
    if (int error = path.resolve(t, dirfd, !noFollow))
        return failSyscall(isError, error);
    if (noFollow)
        path.followEscapeSymlink(t);
    bool taken = false;
    SyscallReturn result = offerToKind(t, isError, &path, hostTimes, noFollow, &taken);
    if (taken)
        return result;
    if (int error = path.pin(noFollow ? PinnedHostPath::KEEP_LAST : PinnedHostPath::FOLLOW_LAST))
        return failSyscall(isError, error);
    return SyscallReturn(rawHostSyscall(isError, SYS_utimensat, uint64_t(int64_t(dirfd)),
                                        word(path.hostPath()), word(hostTimes), flags));
}

} // namespace

SyscallReturn SyscallHandler::utimensat(ThreadContext* t, bool* isError)
{
    return changeTimes(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::utimensat_time64(ThreadContext* t, bool* isError)
{
    return changeTimes(t, isError, TimeWidth::kTime64);
}
