// chdir, fchdir, chroot and getcwd. The working directory is the translator process's own, set
// to jailed paths; chroot moves only the current root that later paths start from; getcwd takes
// the roots off again, so the subject never sees where its world lies on the host.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kHostDirectoryLimit = 4096;
constexpr char kUnreachable[] = "(unreachable)";

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// The part of hostPath behind `root` ("/" for the root itself), or nullptr outside it.
const char* behindRoot(const char* hostPath, BaseFuse::SubjectWorldRootType root)
{
    if (!BaseFuse::isPathInSubjectWorld(hostPath, root))
        return nullptr;
    const char* rest = hostPath + BaseFuse::getSubjectWorldRootLength(root);
    if (*rest == '\0')
        return "/";
    return *rest == '/' ? rest : nullptr;
}

// A host directory outside the world that an escape symlink leads to (the world's /dev standing
// for the host's /dev) has the subject path of that link: the host path itself, read below the
// world root. True when a leading part of hostPath (whole components) is such a link's text.
bool reachedThroughEscapeSymlink(ThreadContext* t, const char* hostPath)
{
    const char* world = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    const size_t worldLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    if (world == nullptr || worldLength == 0 || hostPath[0] != '/')
        return false;
    char link[BaseFuse::kPathBufferSize];
    char text[BaseFuse::kPathBufferSize];
    for (const char* end = hostPath + 1; *end != '\0'; end++) {
        end += strcspn(end, "/");
        const size_t prefix = size_t(end - hostPath);
        if (worldLength + prefix >= sizeof link)
            return false;
        memcpy(link, world, worldLength);
        memcpy(link + worldLength, hostPath, prefix);
        link[worldLength + prefix] = '\0';
        if (readEscapeSymlink(t, link, text, int(sizeof text), nullptr) > 0)
            return true;
        if (*end == '\0')
            break;
    }
    return false;
}

} // namespace

SyscallReturn SyscallHandler::chdir(ThreadContext* t, bool* isError)
{
    SubjectPathArgument path;
    char jailed[BaseFuse::kPathBufferSize];
    if (int error = path.resolve(t, argument(t, 1), jailed, true))
        return fail(isError, error);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_CHDIR, jailed))
        return asFileOperation<FILE_CHDIR>(method)(t, isError, jailed);
    PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0)
        return fail(isError, pin.error());
    return SyscallReturn(
        rawHostSyscall(isError, SYS_chdir, reinterpret_cast<uint64_t>(pin.path())));
}

SyscallReturn SyscallHandler::fchdir(ThreadContext* t, bool* isError)
{
    const int fd = int(argument(t, 1));
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_FCHDIR, fd))
        return asFileOperation<FILE_FCHDIR>(method)(t, isError, fd);
    return SyscallReturn(rawHostSyscall(isError, SYS_fchdir, uint64_t(int64_t(fd))));
}

SyscallReturn SyscallHandler::chroot(ThreadContext* t, bool* isError)
{
    SubjectPathArgument path;
    char jailed[BaseFuse::kPathBufferSize];
    if (int error = path.resolve(t, argument(t, 1), jailed, true))
        return fail(isError, error);
    // The new root must be a directory of the world itself: the walks of every later path
    // start from it one world directory at a time, and a root reached through an escape
    // symlink would be the host's own tree (EPERM, as mount answers there).
    PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST, PinnedHostPath::WORLD_ONLY);
    if (pin.error() != 0)
        return fail(isError, pin.error());
    struct stat st;
    if (::stat(pin.path(), &st) != 0)
        return fail(isError, errno);
    if (!S_ISDIR(st.st_mode))
        return fail(isError, ENOTDIR);
    if ((st.st_mode & S_IXUSR) == 0)
        return fail(isError, EACCES);
    if (::geteuid() != 0)
        return fail(isError, EPERM);
    // No host chroot: the walk of every later path starts from the new current root.
    BaseFuse::setSubjectWorldRoot(jailed, BaseFuse::CURRENT_ROOT);
    return 0;
}

SyscallReturn SyscallHandler::getcwd(ThreadContext* t, bool* isError)
{
    // As the kernel: the path first, then ERANGE when the size (unsigned) cannot hold it, then
    // EFAULT when the buffer cannot take it.
    const uint32_t buffer = argument(t, 1);
    const uint32_t size = argument(t, 2);
    char* hostPath = static_cast<char*>(malloc(kHostDirectoryLimit + 1));
    char* text = static_cast<char*>(malloc(kHostDirectoryLimit + sizeof kUnreachable));
    if (hostPath == nullptr || text == nullptr) {
        free(hostPath);
        free(text);
        return fail(isError, ENOMEM);
    }
    bool failed = false;
    uint64_t got = rawHostSyscall(&failed, SYS_getcwd, reinterpret_cast<uint64_t>(hostPath),
                                  kHostDirectoryLimit);
    if (failed) {
        free(hostPath);
        free(text);
        return fail(isError, int(got));
    }
    RootReadGuard rootGuard;
    // A host directory behind an escape symlink is read as the world path of that link.
    char* escaped = nullptr;
    if (!BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT) &&
        reachedThroughEscapeSymlink(t, hostPath)) {
        const char* world = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
        escaped = static_cast<char*>(malloc(strlen(world) + strlen(hostPath) + 1));
        if (escaped != nullptr) {
            memcpy(escaped, world, strlen(world));
            memcpy(escaped + strlen(world), hostPath, strlen(hostPath) + 1);
        }
    }
    // A directory outside the current root has no path from it: Linux puts "(unreachable)"
    // in front of the path it has from the top (here the world root, or the host's for a
    // directory outside the world, reached through an inherited descriptor).
    const char* view = behindRoot(escaped != nullptr ? escaped : hostPath, BaseFuse::CURRENT_ROOT);
    if (view == nullptr && escaped != nullptr) {
        snprintf(text, kHostDirectoryLimit + sizeof kUnreachable, "%s%s", kUnreachable,
                 behindRoot(escaped, BaseFuse::WORLD_ROOT));
        view = text;
    } else if (view == nullptr) {
        const char* fromTop = behindRoot(hostPath, BaseFuse::WORLD_ROOT);
        snprintf(text, kHostDirectoryLimit + sizeof kUnreachable, "%s%s", kUnreachable,
                 fromTop != nullptr ? fromTop : hostPath);
        view = text;
    }
    const size_t length = strlen(view);
    SyscallReturn result = SyscallReturn(length + 1);
    if (length + 1 > size)
        result = fail(isError, ERANGE);
    else if (!theFuse->validateSubjectRange(t, buffer, uint32_t(length + 1), false, true))
        result = fail(isError, EFAULT);
    else
        copyTargetToSubject(view, buffer, uint32_t(length + 1));
    free(hostPath);
    free(text);
    free(escaped);
    return result;
}
