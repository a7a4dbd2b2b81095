// unlink, rename, link, symlink and readlink, plain and relative to directory descriptors:
// escape symlinks are removed as links or stand for their host objects, absolute link texts
// are stored with the current root in front and read back without it.
#include "fuse/syscalls-Slinux/PathCallBodies.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "utility/PrivateDescriptors.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/syscalls-Slinux/AtPath.h"
#include "fuse/syscalls-Slinux/SubjectLinkReading.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "platform/HostSyscall.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint32_t kRemoveDirectory = 0x200;
constexpr uint32_t kSymlinkFollow = 0x400;
constexpr uint32_t kEmptyPath = 0x1000;
constexpr uint32_t kLinkBufferLimit = BaseFuse::kPathBufferSize;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
uint64_t word(int value) { return uint64_t(int64_t(value)); }

SyscallReturn host(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3 = 0,
                   uint64_t a4 = 0, uint64_t a5 = 0)
{
    return SyscallReturn(rawHostSyscall(isError, number, a1, a2, a3, a4, a5));
}

// "." or ".." alone or followed only by slashes, or slashes only: rmdir's answers for them.
int refusedDirectoryName(const char* text)
{
    size_t dots = 0;
    while (text[dots] == '.')
        dots++;
    const char* rest = text + dots;
    while (*rest == '/')
        rest++;
    if (*rest != '\0' || dots > 2)
        return 0;
    if (dots == 0)
        return text[0] == '/' ? EBUSY : 0;
    return dots == 1 ? EINVAL : ENOTEMPTY;
}

bool readEscapeTarget(ThreadContext* t, const AtPath& path, char* target)
{
    const char* probe = path.jailed[0] == '/' ? path.jailed : path.copy;
    return probe && readEscapeSymlink(t, probe, target, BaseFuse::kPathBufferSize, nullptr) > 0;
}

SyscallReturn performUnlinkat(ThreadContext* t, bool* isError, int dirfd, AtPath* path,
                              uint32_t flags)
{
    if (int error = path->resolveName(t, dirfd))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_UNLINK, path->copy)) {
        SyscallReturn result = asFileOperation<FILE_UNLINK>(method)(t, isError, path->copy);
        path->checkCopyLength("SyscallReturn performUnlinkat(ThreadContext*, bool*, int, char*, "
                              "u32int)");
        return result;
    }
    char target[BaseFuse::kPathBufferSize];
    if (readEscapeTarget(t, *path, target))
        return unlinkEscapeSymlink(path->copy, isError);
    if (int error = path->pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    return host(isError, SYS_unlinkat, word(dirfd), word(path->hostPath()), flags);
}

SyscallReturn performRmdirat(ThreadContext* t, bool* isError, int dirfd, AtPath* path,
                             uint32_t flags)
{
    if (int error = refusedDirectoryName(path->text()))
        return fail(isError, error);
    if (int error = path->resolveName(t, dirfd))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_RMDIR, path->copy)) {
        SyscallReturn result = asFileOperation<FILE_RMDIR>(method)(t, isError, path->copy);
        path->checkCopyLength("SyscallReturn performRmdirat(ThreadContext*, bool*, int, char*, "
                              "u32int)");
        return result;
    }
    char target[BaseFuse::kPathBufferSize];
    if (readEscapeTarget(t, *path, target)) {
        struct stat st;
        if (stat(target, &st) != 0)
            return fail(isError, errno);
        if (!S_ISDIR(st.st_mode))
            return fail(isError, ENOTDIR);
        return unlinkEscapeSymlink(path->copy, isError);
    }
    if (int error = path->pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    return host(isError, SYS_unlinkat, word(dirfd), word(path->hostPath()), flags);
}

// "." or ".." as the last component (trailing slashes aside): no name to move or replace.
bool endsInDots(const char* path)
{
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    const size_t length = end - start;
    return (length == 1 && path[start] == '.') ||
           (length == 2 && path[start] == '.' && path[start + 1] == '.');
}

// N of "/proc/self/fd/N" (also thread-self and the own pid): the program's own descriptor
// link; -1 for any other path.
int ownDescriptorLinkNumber(const char* path)
{
    const char* p = path;
    if (strncmp(p, "/proc/", 6) != 0)
        return -1;
    p += 6;
    char pid[16];
    snprintf(pid, sizeof pid, "%d", int(getpid()));
    const char* owners[] = {"self/fd/", "thread-self/fd/", pid};
    size_t matched = 0;
    for (const char* owner : owners) {
        size_t length = strlen(owner);
        if (strncmp(p, owner, length) == 0 && (owner != pid || strncmp(p + length, "/fd/", 4) == 0)) {
            matched = owner == pid ? length + 4 : length;
            break;
        }
    }
    if (matched == 0)
        return -1;
    p += matched;
    if (*p < '0' || *p > '9')
        return -1;
    long number = 0;
    while (*p >= '0' && *p <= '9' && number < 0x10000000)
        number = number * 10 + (*p++ - '0');
    return *p == '\0' ? int(number) : -1;
}

// A private copy of a descriptor whose file may get a name in the world: one of the
// program's (never the translator's own) whose host object lies in the world itself. The
// copy is what is checked and linked, so that a dup2 of another thread onto the number
// cannot change the object in between. Others (the host objects of escape symlinks, merged
// or emulated files) answer EXDEV, as a file on another file system would. The copy, or
// -errno.
int linkableCopy(int fd, int missing)
{
    uint32_t floor = privateDescriptors::floor();
    if (fd < 0 || (floor != 0 && uint32_t(fd) >= floor))
        return -missing;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, int(floor));
    if (copy < 0)
        return errno == EBADF ? -missing : -errno;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", copy);
    char hostPath[BaseFuse::kPathBufferSize];
    ssize_t length = readlink(link, hostPath, sizeof hostPath - 1);
    if (length > 0) {
        hostPath[length] = '\0';
        if (BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT))
            return copy;
    }
    close(copy);
    return -EXDEV;
}

bool isDirectoryNoFollow(const char* hostPath)
{
    struct stat st;
    return hostPath && lstat(hostPath, &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExistsNoFollow(const char* hostPath)
{
    struct stat st;
    return hostPath && lstat(hostPath, &st) == 0;
}

} // namespace

SyscallReturn unlinkPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t address,
                           uint32_t flags)
{
    if ((flags & ~kRemoveDirectory) != 0)
        return fail(isError, EINVAL);
    AtPath path;
    if (int error = path.read(t, address))
        return fail(isError, error);
    return (flags & kRemoveDirectory) ? performRmdirat(t, isError, dirfd, &path, flags)
                                      : performUnlinkat(t, isError, dirfd, &path, flags);
}

SyscallReturn renamePathsAt(ThreadContext* t, bool* isError, int oldDirfd, uint32_t oldAddress,
                            int newDirfd, uint32_t newAddress)
{
    AtPath oldPath;
    AtPath newPath;
    if (int error = oldPath.read(t, oldAddress))
        return fail(isError, error);
    if (int error = newPath.read(t, newAddress))
        return fail(isError, error);
    if (int error = oldPath.resolveName(t, oldDirfd))
        return fail(isError, error);
    // As the kernel: a last component "." or ".." on either side is busy.
    if (endsInDots(oldPath.text()) || endsInDots(newPath.text()))
        return fail(isError, EBUSY);
    // A trailing slash on either name asks for a directory to move ("dir" renamed to "new/"
    // where new does not exist yet takes the name); the names themselves are never followed.
    char trimmed[BaseFuse::kPathBufferSize];
    size_t length = Utility::copyStringBounded(trimmed, newPath.text(), sizeof trimmed);
    while (length > 1 && length < sizeof trimmed && trimmed[length - 1] == '/')
        trimmed[--length] = '\0';
    const char* newText = trimmed;
    if (int error = newPath.resolveName(t, newDirfd))
        return fail(isError, error);
    if ((oldPath.endsInSlash() || newPath.endsInSlash()) && !isDirectoryNoFollow(oldPath.copy))
        return fail(isError, pathExistsNoFollow(oldPath.copy) ? ENOTDIR : ENOENT);
    SpecialFileMethod method = getSpecialFileMethodForPath(FILE_RENAME, oldPath.copy);
    if (method == nullptr)
        method = getSpecialFileMethodForPath(FILE_RENAME, newPath.copy);
    if (method != nullptr) {
        SyscallReturn result =
            asFileOperation<FILE_RENAME>(method)(t, isError, oldPath.copy, newPath.copy);
        const char* signature = "static SyscallReturn SyscallHandler::renameat(ThreadContext*, bool*)";
        oldPath.checkCopyLength(signature);
        newPath.checkCopyLength(signature);
        return result;
    }
    SyscallReturn result = 0;
    char newSubject[BaseFuse::kPathBufferSize];
    Utility::copyStringBounded(newSubject, newText, sizeof newSubject);
    if (attemptToRenameEscapeSymlink(t, &result, isError, oldPath.copy, newPath.copy, newSubject))
        return result;
    if (int error = oldPath.pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    if (int error = newPath.pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    return host(isError, SYS_renameat, word(oldDirfd), word(oldPath.hostPath()), word(newDirfd),
                word(newPath.hostPath()));
}

SyscallReturn linkPathsAt(ThreadContext* t, bool* isError, int oldDirfd, uint32_t oldAddress,
                          int newDirfd, uint32_t newAddress, uint32_t flags)
{
    if ((flags & ~(kSymlinkFollow | kEmptyPath)) != 0)
        return fail(isError, EINVAL);
    AtPath oldPath;
    AtPath newPath;
    if (int error = oldPath.read(t, oldAddress))
        return fail(isError, error);
    if (int error = newPath.read(t, newAddress))
        return fail(isError, error);
    // The host must never follow a link itself: its text would be read outside the world.
    // Following is done here, in the jail, and the host links what it found.
    const bool follow = (flags & kSymlinkFollow) != 0;
    flags &= ~kSymlinkFollow;
    // A file the program holds open, named by the descriptor (AT_EMPTY_PATH) or by its
    // /proc/self/fd/N link followed (the way to name a file made with O_TMPFILE).
    int held = -1;
    if (oldPath.text()[0] == '\0' && (flags & kEmptyPath) && oldDirfd != AT_FDCWD)
        held = oldDirfd;
    else if (follow)
        held = ownDescriptorLinkNumber(oldPath.text());
    if (held >= 0) {
        // A number that holds nothing: EBADF as a descriptor, ENOENT as a /proc link.
        int copy = linkableCopy(held, (flags & kEmptyPath) ? EBADF : ENOENT);
        if (copy < 0)
            return fail(isError, -copy);
        int error = newPath.resolve(t, newDirfd, false);
        if (error == 0)
            error = newPath.pin(PinnedHostPath::KEEP_LAST);
        if (error != 0) {
            close(copy);
            return fail(isError, error);
        }
        char link[64];
        snprintf(link, sizeof link, "/proc/thread-self/fd/%d", copy);
        // The host takes the object behind the descriptor: no link text is read. With an
        // empty path it asks for the rights Linux asks for (CAP_DAC_READ_SEARCH).
        SyscallReturn result =
            (flags & kEmptyPath)
                ? host(isError, SYS_linkat, word(copy), word(""), word(newDirfd),
                       word(newPath.hostPath()), kEmptyPath)
                : host(isError, SYS_linkat, word(AT_FDCWD), word(link), word(newDirfd),
                       word(newPath.hostPath()), kSymlinkFollow);
        close(copy);
        return result;
    }
    flags &= ~kEmptyPath;
    // As the kernel, the old path's failure comes first, and the new name is never followed:
    // a dangling link there makes EEXIST, not a new file where it points.
    if (int error = oldPath.resolve(t, oldDirfd, follow))
        return fail(isError, error);
    if (int error = newPath.resolve(t, newDirfd, false))
        return fail(isError, error);
    SpecialFileMethod method = getSpecialFileMethodForPath(FILE_LINK, oldPath.copy);
    if (method == nullptr)
        method = getSpecialFileMethodForPath(FILE_LINK, newPath.copy);
    if (method != nullptr) {
        SyscallReturn result =
            asFileOperation<FILE_LINK>(method)(t, isError, oldPath.copy, newPath.copy);
        const char* signature = "static SyscallReturn SyscallHandler::linkat(ThreadContext*, bool*)";
        oldPath.checkCopyLength(signature);
        newPath.checkCopyLength(signature);
        return result;
    }
    oldPath.followEscapeSymlink(t);
    if (int error = oldPath.pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    if (int error = newPath.pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    return host(isError, SYS_linkat, word(oldDirfd), word(oldPath.hostPath()), word(newDirfd),
                word(newPath.hostPath()), flags);
}

SyscallReturn symlinkPathAt(ThreadContext* t, bool* isError, uint32_t textAddress, int newDirfd,
                            uint32_t newAddress)
{
    SubjectPathArgument text;
    AtPath newPath;
    if (int error = text.read(t, textAddress))
        return fail(isError, error);
    if (int error = newPath.read(t, newAddress))
        return fail(isError, error);
    if (int error = newPath.resolve(t, newDirfd, false))
        return fail(isError, error);
    char rerooted[BaseFuse::kPathBufferSize];
    const char* stored = text.text();
    if (stored[0] == '/') {
        RootReadGuard rootGuard;
        int length = snprintf(rerooted, sizeof rerooted, "%s%s",
                              BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT), stored);
        if (length < 0 || size_t(length) >= sizeof rerooted)
            return fail(isError, ENAMETOOLONG);
        stored = rerooted;
    }
    SpecialFileMethod method = getSpecialFileMethodForPath(FILE_SYMLINK, stored);
    if (method == nullptr)
        method = getSpecialFileMethodForPath(FILE_SYMLINK, newPath.copy);
    if (method != nullptr) {
        SyscallReturn result =
            asFileOperation<FILE_SYMLINK>(method)(t, isError, stored, newPath.copy);
        newPath.checkCopyLength(
            "static SyscallReturn SyscallHandler::symlinkat(ThreadContext*, bool*)");
        return result;
    }
    if (int error = newPath.pin(PinnedHostPath::KEEP_LAST))
        return fail(isError, error);
    return host(isError, SYS_symlinkat, word(stored), word(newDirfd), word(newPath.hostPath()));
}

SyscallReturn readlinkPathAt(ThreadContext* t, bool* isError, int dirfd, uint32_t address,
                             uint32_t buffer, int32_t size)
{
    // Linux answers EINVAL for a size of 0 too.
    if (size <= 0)
        return fail(isError, EINVAL);
    AtPath path;
    if (int error = path.read(t, address))
        return fail(isError, error);
    if (!theFuse->validateSubjectAddress(t, buffer, false, true))
        return fail(isError, EFAULT);
    // No link text is longer than a path: the scratch buffer stays bounded.
    const uint32_t bounded = uint32_t(size) < kLinkBufferLimit ? uint32_t(size) : kLinkBufferLimit;
    if (path.text()[0] == '\0' && dirfd != AT_FDCWD)
        return readDescriptorLinkForSubject(t, isError, dirfd, buffer, bounded);
    if (int error = path.resolve(t, dirfd, false))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_READLINK, path.copy)) {
        // Always staged: the text goes into subject memory only once the range it fills is
        // known to be writable (a buffer may run into an unmapped page, or lie in another
        // window outside mode 0).
        char* out = allocateMemory<char>(bounded);
        SyscallReturn result =
            asFileOperation<FILE_READLINK>(method)(t, isError, path.copy, out, bounded);
        if (!*isError && result > 0) {
            if (theFuse->validateSubjectRange(t, buffer, uint32_t(result), false, true))
                copyTargetToSubject(out, buffer, uint32_t(result));
            else
                result = fail(isError, EFAULT);
        }
        free(out);
        path.checkCopyLength(
            "static SyscallReturn SyscallHandler::readlinkat(ThreadContext*, bool*)");
        return result;
    }
    // The full jailed path, which the host call pins.
    char* full = path.jailed[0] == '/' || path.copy == nullptr ? path.jailed : path.copy;
    return readLinkForSubject(t, isError, dirfd, full, buffer, bounded);
}
