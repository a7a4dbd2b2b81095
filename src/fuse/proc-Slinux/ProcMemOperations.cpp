// /proc/<pid>/mem: the descriptor is the host's, but what it reads is never the subject's
// memory as the subject sees it. The own process's, pid 1's and a process's this one does not
// trace answer EIO, as a kernel without the right to look would.
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/common/BaseFuse.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int32_t kMemType = 65;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

SyscallReturn doOpen(ThreadContext* t, bool* isError, const char* path, int flags, int mode)
{
    const char* hostPath = path;
    if (BaseFuse::isPathInSubjectWorld(path, BaseFuse::WORLD_ROOT))
        hostPath += BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    int fd = open(hostPath, flags, mode);
    if (fd < 0)
        return fail(isError, errno);
    pid_t owner = hostPath[6] >= '0' && hostPath[6] <= '9'
                      ? pid_t(strtol(hostPath + 6, nullptr, 10))
                      : getpid();
    descriptorEntries::record(t, fd, kMemType, hostPath, 0);
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (table) {
        SpinLock::lock(&table->entriesLock, t);
        if (descriptorEntries::isInTable(table, fd) && table->entries[fd]) {
            table->entries[fd]->ownerPid = owner;
            table->entries[fd]->openFlags = uint32_t(flags);
        }
        SpinLock::unlock(&table->entriesLock, t);
    }
    return SyscallReturn(fd);
}

// STAND-IN until one subject process can trace another: no process is a traced child, so
// every read answers EIO.
SyscallReturn doPread(ThreadContext*, bool* isError, int, void*, size_t, int64_t)
{
    return fail(isError, EIO);
}

} // namespace

SpecialFileMethod procMemOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&doOpen);
    case FILE_PREAD64: return asSpecialFileMethod<FILE_PREAD64>(&doPread);
    default: return nullptr;
    }
}
