// The host's /proc reaches past the subject's world: /proc/sys sets the host kernel's values,
// and a subject running as root would set them for every process of the machine. Whatever
// would write there (an open for writing, or a path call that changes an entry) is refused
// with EACCES, as the kernel refuses an unprivileged writer; reading is the host's own answer.
// The fdinfo entries of the translator's own descriptors are missing (ENOENT).
#include "fuse/proc-Slinux/ProcSimpleOperations.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"
#include "fuse/syscalls-Slinux/NativeFileDescriptor.h"
#include "fuse/syscalls-Slinux/TranslatorDescriptorInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using N = NativeFileDescriptor;

SyscallReturn refuse(bool* isError)
{
    *isError = true;
    return SyscallReturn(EACCES);
}

const char* unjailed(const char* path)
{
    return path + BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
}

// An fdinfo entry of a translator descriptor: missing, as for a number nothing holds.
bool hidden(const char* path)
{
    return namesTranslatorDescriptorInfo(unjailed(path));
}

SyscallReturn missing(bool* isError)
{
    *isError = true;
    return SyscallReturn(ENOENT);
}

bool writes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

SyscallReturn doOpen(ThreadContext* t, bool* isError, const char* path, int flags, int mode)
{
    if (hidden(path))
        return missing(isError);
    if (writes(flags))
        return refuse(isError);
    return N::doOpenUnjailed(t, isError, path, flags, mode);
}

SyscallReturn doAccess(ThreadContext* t, bool* isError, const char* path, int mode, int flags)
{
    if (hidden(path))
        return missing(isError);
    if (mode & W_OK)
        return refuse(isError);
    return N::doAccessUnjailed(t, isError, path, mode, flags);
}

// The real /proc file system is described, not the world's directory beneath it.
SyscallReturn doStatfs64(ThreadContext*, bool* isError, const char* path, size_t size,
                         void* buffer)
{
    return SyscallReturn(hostStatfs64(isError, unjailed(path), size, buffer));
}

SyscallReturn doStat64(ThreadContext* t, bool* isError, const char* path, TargetStat64* out)
{
    return hidden(path) ? missing(isError) : N::doStat64Unjailed(t, isError, path, out);
}

SyscallReturn doLstat64(ThreadContext* t, bool* isError, const char* path, TargetStat64* out)
{
    return hidden(path) ? missing(isError) : N::doLstat64Unjailed(t, isError, path, out);
}

SyscallReturn doReadlink(ThreadContext* t, bool* isError, const char* path, char* buffer,
                         size_t size)
{
    return hidden(path) ? missing(isError) : N::doReadlinkUnjailed(t, isError, path, buffer, size);
}

SyscallReturn doChdir(ThreadContext* t, bool* isError, const char* path)
{
    return hidden(path) ? missing(isError) : N::doChdirUnjailed(t, isError, path);
}

template <typename... Args>
SyscallReturn refused(ThreadContext*, bool* isError, Args...)
{
    return refuse(isError);
}

} // namespace

SpecialFileMethod procSimpleOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&doOpen);
    case FILE_STATFS64: return asSpecialFileMethod<FILE_STATFS64>(&doStatfs64);
    default: return nullptr;
    }
}

SpecialFileMethod procSimpleUnjailedOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_ACCESS: return asSpecialFileMethod<FILE_ACCESS>(&doAccess);
    case FILE_CHDIR: return asSpecialFileMethod<FILE_CHDIR>(&doChdir);
    case FILE_STAT64: return asSpecialFileMethod<FILE_STAT64>(&doStat64);
    case FILE_LSTAT64: return asSpecialFileMethod<FILE_LSTAT64>(&doLstat64);
    case FILE_READLINK: return asSpecialFileMethod<FILE_READLINK>(&doReadlink);
    case FILE_STATFS64: return asSpecialFileMethod<FILE_STATFS64>(&doStatfs64);
    case FILE_TRUNCATE64:
        return asSpecialFileMethod<FILE_TRUNCATE64>(&refused<const char*, int64_t>);
    case FILE_UNLINK: return asSpecialFileMethod<FILE_UNLINK>(&refused<const char*>);
    case FILE_LINK: return asSpecialFileMethod<FILE_LINK>(&refused<const char*, const char*>);
    case FILE_RENAME:
        return asSpecialFileMethod<FILE_RENAME>(&refused<const char*, const char*>);
    case FILE_SYMLINK:
        return asSpecialFileMethod<FILE_SYMLINK>(&refused<const char*, const char*>);
    case FILE_RMDIR: return asSpecialFileMethod<FILE_RMDIR>(&refused<const char*>);
    case FILE_MKDIR: return asSpecialFileMethod<FILE_MKDIR>(&refused<const char*, int>);
    case FILE_CHMOD: return asSpecialFileMethod<FILE_CHMOD>(&refused<const char*, int>);
    case FILE_CHOWN:
        return asSpecialFileMethod<FILE_CHOWN>(&refused<const char*, uint32_t, uint32_t>);
    case FILE_LCHOWN:
        return asSpecialFileMethod<FILE_LCHOWN>(&refused<const char*, uint32_t, uint32_t>);
    case FILE_MKNOD:
        return asSpecialFileMethod<FILE_MKNOD>(&refused<const char*, int, uint32_t>);
    case FILE_UTIMES:
        return asSpecialFileMethod<FILE_UTIMES>(&refused<const char*, const struct timeval*>);
    case FILE_UTIME:
        return asSpecialFileMethod<FILE_UTIME>(&refused<const char*, const struct utimbuf*>);
    default: return nullptr;
    }
}
