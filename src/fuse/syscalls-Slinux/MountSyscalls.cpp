// mount, umount and umount2. The translator serves the subject's /proc and /sys itself, so they
// count as mounted and busy; other targets are jailed paths. Only mounts that stay inside the
// world are made (MountPolicy.h); the others answer EPERM.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/SubjectRegionQueries.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/syscalls-Slinux/FileSystemHostCall.h"
#include "fuse/syscalls-Slinux/MountPolicy.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/common/PinnedHostPath.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr uint32_t kUnmountNoFollow = 8; // UMOUNT_NOFOLLOW

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// "/proc" and "/sys" themselves and what lies below them; "/process" and "/system" do not.
bool isTranslatorsOwnTree(const char* path)
{
    return pathHasComponentPrefix(path, "/proc", 5) || pathHasComponentPrefix(path, "/sys", 4);
}

// The data argument, released however the call ends.
class MountData {
public:
    ~MountData() { free(bytes); }
    // 0 or the errno.
    int copy(ThreadContext* t, uint32_t address)
    {
        long error = 0;
        bool failed = false;
        bytes = copyMountDataFromSubject(t, &error, &failed, address);
        return failed ? int(error) : 0;
    }
    uint8_t* bytes = nullptr;
};

SyscallReturn hostMount(bool* isError, const char* source, const char* target, const char* type,
                        uint32_t flags, const void* data)
{
    // Jailed paths are pinned; a source that is no world path (a file system name) passes.
    // Neither end may be reached through an escape symlink: that is the host's own tree.
    PinnedHostPath sourcePin(source, PinnedHostPath::FOLLOW_LAST, PinnedHostPath::WORLD_ONLY);
    if (sourcePin.error() != 0)
        return failSyscall(isError, sourcePin.error());
    PinnedHostPath targetPin(target, PinnedHostPath::FOLLOW_LAST, PinnedHostPath::WORLD_ONLY);
    if (targetPin.error() != 0)
        return failSyscall(isError, targetPin.error());
    bool failed = false;
    uint64_t result = fileSystemHost(&failed, SYS_mount, hostWord(sourcePin.path()),
                                     hostWord(targetPin.path()), hostWord(type), flags,
                                     hostWord(data));
    return passHostResult(isError, failed, result);
}

SyscallReturn unmount(ThreadContext* t, bool* isError, uint32_t pathAddress, uint32_t flags)
{
    SubjectPathArgument path;
    char jailed[BaseFuse::kPathBufferSize];
    // The translator's own trees count as mounted whether or not the world has them.
    if (int error = path.read(t, pathAddress))
        return failSyscall(isError, error);
    if (isTranslatorsOwnTree(path.text()))
        return failSyscall(isError, EBUSY);
    if (int error = path.resolve(t, pathAddress, jailed, true))
        return failSyscall(isError, error);
    {
        RootReadGuard guard;
        const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
        const char* inWorld =
            pathBelowPrefix(jailed, root, BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT));
        if (isTranslatorsOwnTree(inWorld != nullptr ? inWorld : jailed))
            return failSyscall(isError, EBUSY);
    }
    // The mount point is named in its pinned parent: a descriptor held on it would keep it
    // busy. The walk resolved a link there; one made since is not followed by the host. A
    // mount point behind an escape symlink is the host's own.
    PinnedHostPath pin(jailed, PinnedHostPath::KEEP_LAST, PinnedHostPath::WORLD_ONLY);
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    bool failed = false;
    uint64_t result =
        fileSystemHost(&failed, SYS_umount2, hostWord(pin.path()), flags | kUnmountNoFollow);
    return passHostResult(isError, failed, result);
}

} // namespace

SyscallReturn SyscallHandler::Linux_mount(ThreadContext* t, bool* isError)
{
    const uint32_t sourceAddress = argument(t, 1);
    const uint32_t targetAddress = argument(t, 2);
    const uint32_t typeAddress = argument(t, 3);
    const uint32_t flags = argument(t, 4);
    SubjectPathArgument source, target, type;
    if (int error = source.read(t, sourceAddress))
        return failSyscall(isError, error);
    if (int error = target.read(t, targetAddress))
        return failSyscall(isError, error);
    const char* typeText = nullptr;
    if (typeAddress != 0) {
        if (int error = type.read(t, typeAddress))
            return failSyscall(isError, error);
        typeText = type.text();
    }
    const char* from = source.text();
    // A "none" mount stands for the translator's own /proc and /sys, mounted whether or not
    // the world has the directories.
    if (strcmp(from, "none") == 0 && isTranslatorsOwnTree(target.text()))
        return failSyscall(isError, EBUSY);
    const MountService service = mountServiceFor(flags, typeText);
    if (service == MountService::kRefused) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "mount of '%s' (type '%s', flags 0x%x) on '%s' refused: only memory file systems "
            "and bind mounts of world paths stay inside the world",
            from, typeText != nullptr ? typeText : "", flags, target.text());
        return failSyscall(isError, EPERM);
    }
    char jailedTarget[BaseFuse::kPathBufferSize];
    if (int error = target.resolve(t, targetAddress, jailedTarget, true))
        return failSyscall(isError, error);
    const uint32_t hostFlags = hostMountFlags(service, flags);
    if (service == MountService::kBind) {
        // Both ends are world paths.
        if (from[0] == '\0')
            return failSyscall(isError, ENOENT);
        char jailedSource[BaseFuse::kPathBufferSize];
        int result = resolveSubjectPath(t, from, jailedSource, true);
        if (result < 0)
            return failSyscall(isError, -result);
        return hostMount(isError, jailedSource, jailedTarget, nullptr, hostFlags, nullptr);
    }
    MountData data;
    if (int error = data.copy(t, argument(t, 5)))
        return failSyscall(isError, error);
    // The source names nothing for a memory file system: the type stands in for it.
    return hostMount(isError, typeText, jailedTarget, typeText, hostFlags, data.bytes);
}

SyscallReturn SyscallHandler::umount(ThreadContext* t, bool* isError)
{
    return unmount(t, isError, argument(t, 1), 0);
}

SyscallReturn SyscallHandler::umount2(ThreadContext* t, bool* isError)
{
    return unmount(t, isError, argument(t, 1), argument(t, 2));
}
