// /proc/<pid>/mem: the descriptor is the host's /proc/<pid>/mem. A traced child's memory is
// read while the child is held in a host stop.
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/common/BaseFuse.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int32_t kMemType = 65;
// Host states above this (stopped, zombie, disk sleep, dead) hold still for a plain read.
constexpr int32_t kHostSleeping = 1;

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

int32_t ownerOf(ThreadContext* t, int fd)
{
    FileDescriptorTable* table = t != nullptr ? t->descriptorTable : nullptr;
    if (table == nullptr)
        return 0;
    SpinLock::lock(&table->entriesLock, t);
    int32_t owner = 0;
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] != nullptr)
        owner = table->entries[fd]->ownerPid;
    SpinLock::unlock(&table->entriesLock, t);
    return owner;
}

bool tracedByCaller(ThreadContext* t, int32_t owner)
{
    PtraceStatus* status = t != nullptr ? t->ptraceStatus : nullptr;
    return status != nullptr && status->tracedChildProcess(owner) != -1;
}

// A stopped (or dead) owner is read as it is; a running one that the caller traces is held in
// a host stop for the read. The own process, pid 1 and a process the caller does not trace
// answer EIO, as a kernel without the right to look does; so does every traced child where the
// host has no ptrace to hold it with.
SyscallReturn doPread(ThreadContext* t, bool* isError, int fd, void* buffer, size_t count,
                      int64_t offset)
{
    const int32_t owner = ownerOf(t, fd);
    ProcessInformation info = {owner, -1, -1, -1, t != nullptr ? int32_t(t->cloneKind) : 0};
    ProcessInformation::resolveRelation(&info);
    // Another process, translated or the host's (pid 1 aside), is read only as its tracer.
    const bool another = info.relation == 1 || (info.relation == 2 && owner != 1);
    if (owner <= 0 || !another)
        return fail(isError, EIO);
    ProcessInformation::resolveHostState(&info);
    if (info.hostState > kHostSleeping) {
        const ssize_t got = pread(fd, buffer, count, offset);
        return got < 0 ? fail(isError, errno) : SyscallReturn(got);
    }
    HostTracing* host = hostTracing();
    if (!tracedByCaller(t, owner) || !host->available())
        return fail(isError, EIO);
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    const int stopped = host->stopForRead(owner);
    if (stopped != 0) {
        SignalManager::restoreAllSignals(&saved);
        return fail(isError, stopped);
    }
    const ssize_t got = pread(fd, buffer, count, offset);
    const int readError = errno;
    host->continueAfterRead(owner);
    SignalManager::restoreAllSignals(&saved);
    return got < 0 ? fail(isError, readError) : SyscallReturn(got);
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
