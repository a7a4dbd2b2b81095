// Escape symlinks: links at <root>/X whose text is /X, through which the host's own /X is
// reached. The file calls act on the host object or protect the link.
#include "fuse/Slinux/FileManagementHelpers.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/UnservedRequest.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr long kReiserfsMagic = 0x52654973;

// hostDir + '/' + name, with the world root in front of a directory outside the world.
bool joinEntryPath(const char* hostDir, const char* name, char* out, size_t size)
{
    const char* root = "";
    if (!BaseFuse::isPathInSubjectWorld(hostDir, BaseFuse::WORLD_ROOT)) {
        root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    }
    size_t dirLength = strlen(hostDir);
    const char* separator = (dirLength > 0 && hostDir[dirLength - 1] == '/') ? "" : "/";
    return (size_t)snprintf(out, size, "%s%s%s%s", root, hostDir, separator, name) < size;
}

} // namespace

int readEscapeSymlink(ThreadContext*, const char* hostPath, char* out, int outSize,
                      struct stat* targetStat)
{
    char text[BaseFuse::kPathBufferSize];
    ssize_t length = readlink(hostPath, text, sizeof(text));
    if (length < 0) {
        return -errno;
    }
    if ((size_t)length == sizeof(text) || length >= outSize) {
        return -ENAMETOOLONG;
    }
    text[length] = '\0';
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    if (text[0] != '/' || rootLength == 0 ||
        !BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT)) {
        return 0;
    }
    const char* outsidePath = matchPathPrefix(
        hostPath, BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT), rootLength);
    if (!outsidePath || !isEscapeSymlinkTarget(outsidePath, text, targetStat)) {
        return 0;
    }
    // The link looks like one: it is read again from its directory held by a descriptor. Read
    // by its text, a directory swapped for a link meanwhile would show a host link outside
    // the world whose text happens to name its own path, and lead the caller to that object.
    PinnedHostPath pin(hostPath, PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0) {
        return -pin.error();
    }
    char pinned[BaseFuse::kPathBufferSize];
    ssize_t pinnedLength = readlink(pin.path(), pinned, sizeof(pinned) - 1);
    if (pinnedLength != length || memcmp(pinned, text, (size_t)length) != 0) {
        return 0;
    }
    memcpy(out, text, (size_t)length + 1);
    return (int)length;
}

bool isEscapeSymlinkEntry(const char* hostDir, const char* entryName, struct stat* targetStat)
{
    char path[BaseFuse::kPathBufferSize];
    if (!joinEntryPath(hostDir, entryName, path, sizeof(path))) {
        return false;
    }
    return readEscapeSymlink(nullptr, path, path, sizeof(path), targetStat) > 0;
}

int unlinkEscapeSymlink(const char* hostPath, bool* isError)
{
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "Attempting to unlink escape symlink '%s'", hostPath);
    // The link is removed from its directory held by a descriptor: by its text, a directory
    // swapped for a link meanwhile would remove a host file of that name outside the world.
    PinnedHostPath pin(hostPath, PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0) {
        *isError = true;
        return pin.error();
    }
    if (unlink(pin.path()) != 0) {
        *isError = true;
        return errno;
    }
    return 0;
}

bool attemptToRenameEscapeSymlink(ThreadContext* thread, SyscallReturn* result, bool* isError,
                                  char* oldHostPath, char* newHostPath, char* newSubjectPath)
{
    char oldText[BaseFuse::kPathBufferSize];
    char newText[BaseFuse::kPathBufferSize];
    bool oldIsEscape = readEscapeSymlink(thread, oldHostPath, oldText, sizeof(oldText),
                                         nullptr) > 0;
    bool newIsEscape = readEscapeSymlink(thread, newHostPath, newText, sizeof(newText),
                                         nullptr) > 0;
    // An escape symlink leads to the host's own file system: moving it is refused as a move
    // across file systems (callers such as mv copy instead).
    if (oldIsEscape) {
        *isError = true;
        *result = SyscallReturn(refuseUnserved(EXDEV, "rename of escape symlink '%s' to '%s'",
                                               oldHostPath, newSubjectPath));
        return true;
    }
    if (!newIsEscape) {
        return false;
    }
    // The name moved is the world's, taken from its directory held by a descriptor: by its
    // text, a directory swapped for a link meanwhile would move a host file from outside.
    PinnedHostPath oldPin(oldHostPath, PinnedHostPath::KEEP_LAST);
    if (oldPin.error() != 0) {
        *isError = true;
        *result = (SyscallReturn)oldPin.error();
        return true;
    }
    if (rename(oldPin.path(), newText) != 0) {
        int error = errno;
        *isError = true;
        *result = (SyscallReturn)error;
        if (error == EXDEV)
            refuseUnserved(EXDEV, "rename onto escape symlink '%s' across file systems",
                           newHostPath);
        return true;
    }
    *isError = false;
    *result = 0;
    return true;
}

uint64_t correctLinkCountForEscapedSubdirs(const char* hostDir, uint64_t linkCount)
{
    int fd = open(hostDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return linkCount;
    }
    // File systems that fill d_type let only links be examined.
    struct statfs fs;
    bool onlyLinks = fstatfs(fd, &fs) == 0 && fs.f_type != 0 && fs.f_type != kReiserfsMagic;
    char buffer[8192];
    for (;;) {
        bool isError = false;
        uint64_t got = rawHostSyscall(&isError, SYS_getdents64, fd, (uint64_t)buffer, sizeof(buffer));
        if (isError || got == 0) {
            break;
        }
        for (uint64_t offset = 0; offset < got;) {
            struct dirent64* entry = (struct dirent64*)(buffer + offset);
            offset += entry->d_reclen;
            if (onlyLinks && entry->d_type != DT_LNK) {
                continue;
            }
            if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) {
                continue;
            }
            char path[BaseFuse::kPathBufferSize];
            if (!joinEntryPath(hostDir, entry->d_name, path, sizeof(path))) {
                continue;
            }
            struct stat target;
            if (readEscapeSymlink(nullptr, path, path, sizeof(path), nullptr) > 0 &&
                stat(path, &target) == 0 && S_ISDIR(target.st_mode)) {
                linkCount++;
            }
        }
    }
    if (close(fd) != 0) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "correctLinkCountForEscapedSubdirs:Unexpected error closing file %s, error %d.",
            hostDir, errno);
    }
    return linkCount;
}
