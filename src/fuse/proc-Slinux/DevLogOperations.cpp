// The subject's /dev/log is the system's log socket: opened, looked at and connected to there.
// That socket serves every process of the machine, so the subject may not remove it or change
// its owner, mode or times (EACCES), whatever its rights in its own world.
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"

#include "daemonProtocol/DaemonPaths.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves the path calls on the subject's /dev/log by making them on one host path, devLogTarget(),
// whatever path the caller passed. devLogOperation picks the handler for a slot: host-backed ones
// for opening and looking, one shared refusal for removal and for changes of owner, mode or times.
// Handlers answer with a value, or with a positive errno and *isError raised. redirectPath leads
// to the same target by rewriting a jailed path in place.
constexpr int32_t kDevLogType = 64;

// Only raises the flag; success leaves it as it was, so it must come in false.
SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

// errno is read straight after the host call that was evaluated as the argument, so no other call
// may come between the two.
SyscallReturn hostResult(bool* isError, long result)
{
    return result < 0 ? fail(isError, errno) : SyscallReturn(result);
}

SyscallReturn doOpen(ThreadContext* t, bool* isError, const char* path, int flags, int mode)
{
    int fd = open(devLogTarget(), flags, mode);
    if (fd < 0)
        return fail(isError, errno);
    // The entry is recorded under the path the caller gave, not under the host socket's location.
    descriptorEntries::record(t, fd, kDevLogType, path, 0);
    return SyscallReturn(fd);
}

SyscallReturn doAccess(ThreadContext*, bool* isError, const char*, int mode, int flags)
{
    // Plain access takes no flags, so a call that carries some goes through faccessat.
    return hostResult(isError, flags == 0 ? access(devLogTarget(), mode)
                                          : faccessat(AT_FDCWD, devLogTarget(), mode, flags));
}

SyscallReturn doChdir(ThreadContext*, bool* isError, const char*)
{
    return hostResult(isError, chdir(devLogTarget()));
}

SyscallReturn doStat64(ThreadContext*, bool* isError, const char*, TargetStat64* out)
{
    return hostResult(isError, stat(devLogTarget(), out));
}

SyscallReturn doLstat64(ThreadContext*, bool* isError, const char*, TargetStat64* out)
{
    return hostResult(isError, lstat(devLogTarget(), out));
}

SyscallReturn doReadlink(ThreadContext*, bool* isError, const char*, char* buffer, size_t size)
{
    return hostResult(isError, readlink(devLogTarget(), buffer, size));
}

SyscallReturn doStatfs64(ThreadContext*, bool* isError, const char*, size_t size, void* record)
{
    // Asks about "/dev" and not the target, so the answer describes the file system the subject
    // expects around the name, not the one that holds the socket.
    return SyscallReturn(hostStatfs64(isError, "/dev", size, record));
}

// The argument types exist only to match each slot's signature: refused<const char*, int> fits
// chmod. The values are ignored.
template <typename... Args>
SyscallReturn refused(ThreadContext*, bool* isError, Args...)
{
    return fail(isError, EACCES);
}

} // namespace

const char* devLogTarget()
{
    static char target[512];
    // Built on the first call and kept; later calls return the same buffer, so the prefix in use
    // then stays in force for the process.
    if (target[0] == '\0')
        snprintf(target, sizeof target, "%s/var/opt/heliart/devLog", daemonPathPrefixInUse());
    return target;
}

int DevLogFileDescriptor::redirectPath(char* jailedPath, size_t size)
{
    // With a world root of "/w", "/w/dev/log" is compared as "/dev/log". A path outside the world
    // is left untouched.
    const char* view = jailedPath;
    if (BaseFuse::isPathInSubjectWorld(jailedPath, BaseFuse::WORLD_ROOT))
        view += BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    else
        return 1;
    if (strcmp(view, "/dev/log") == 0 && size > 0)
        snprintf(jailedPath, size, "%s", devLogTarget());
    // The answer is 1 whether or not the path was rewritten, so a caller can't tell the cases
    // apart by it.
    return 1;
}

SpecialFileMethod devLogOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&doOpen);
    case FILE_ACCESS: return asSpecialFileMethod<FILE_ACCESS>(&doAccess);
    case FILE_CHDIR: return asSpecialFileMethod<FILE_CHDIR>(&doChdir);
    case FILE_STAT64: return asSpecialFileMethod<FILE_STAT64>(&doStat64);
    case FILE_LSTAT64: return asSpecialFileMethod<FILE_LSTAT64>(&doLstat64);
    case FILE_READLINK: return asSpecialFileMethod<FILE_READLINK>(&doReadlink);
    case FILE_STATFS64: return asSpecialFileMethod<FILE_STATFS64>(&doStatfs64);
    case FILE_UNLINK: return asSpecialFileMethod<FILE_UNLINK>(&refused<const char*>);
    case FILE_CHMOD: return asSpecialFileMethod<FILE_CHMOD>(&refused<const char*, int>);
    case FILE_CHOWN:
        return asSpecialFileMethod<FILE_CHOWN>(&refused<const char*, uint32_t, uint32_t>);
    case FILE_LCHOWN:
        return asSpecialFileMethod<FILE_LCHOWN>(&refused<const char*, uint32_t, uint32_t>);
    case FILE_UTIMES:
        return asSpecialFileMethod<FILE_UTIMES>(&refused<const char*, const struct timeval*>);
    case FILE_UTIME:
        return asSpecialFileMethod<FILE_UTIME>(&refused<const char*, const struct utimbuf*>);
    default: return nullptr;
    }
}
