// /proc/<pid>/mem. The own process's is served from its subject memory, the offset being a
// subject address (the host's file would show the translator's memory); another process's is
// the host's file, read while a traced child is held in a host stop. The host descriptor keeps
// the position either way.
#include "fuse/proc-Slinux/KernelBackedFileKinds.h"
#include "fuse/proc-Slinux/ProcEmulation.h"

#include "fuse/Slinux-Sx86/ForcedSubjectAccess.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/ptrace-Slinux/HostTracing.h"
#include "fuse/ptrace-Slinux/TracerMemoryAccess.h"
#include "fuse/common/BaseFuse.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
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

// The entry of a mem file: its process, and the flags it was opened with.
void recordMemoryFile(ThreadContext* t, int fd, const char* hostPath, pid_t owner, int flags)
{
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
}

SyscallReturn doOpen(ThreadContext* t, bool* isError, const char* path, int flags, int mode)
{
    const char* hostPath = path;
    if (BaseFuse::isPathInSubjectWorld(path, BaseFuse::WORLD_ROOT))
        hostPath += BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    int fd = open(hostPath, flags, mode);
    if (fd < 0)
        return fail(isError, errno);
    pid_t owner = getpid();
    ProcEmulation::parseMemPath(hostPath, &owner);
    recordMemoryFile(t, fd, hostPath, owner, flags);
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

ProcessInformation ownerInformation(ThreadContext* t, int fd)
{
    ProcessInformation info = {ownerOf(t, fd), -1, -1, -1,
                               t != nullptr ? int32_t(t->cloneKind) : 0};
    if (info.pid > 0)
        ProcessInformation::resolveRelation(&info);
    return info;
}

// As the kernel's: the bytes up to the first address that cannot be reached, EIO when that is
// the first one. The subject buffer was checked whole before.
SyscallReturn transferOwn(ThreadContext* t, bool* isError, void* buffer, size_t count,
                          uint64_t offset, bool writing)
{
    const uint32_t length = count > 0x7ffff000u ? 0x7ffff000u : uint32_t(count);
    if (length == 0)
        return 0;
    const uint32_t moved = writing ? ForcedSubjectAccess::write(t, offset, buffer, length)
                                   : ForcedSubjectAccess::read(t, offset, buffer, length);
    return moved == 0 ? fail(isError, EIO) : SyscallReturn(moved);
}

uint64_t hostPosition(bool* failed, int fd, int64_t offset, int whence)
{
    return rawHostSyscall(failed, SYS_lseek, uint64_t(int64_t(fd)), uint64_t(offset),
                          uint64_t(int64_t(whence)));
}

SyscallReturn doPread(ThreadContext* t, bool* isError, int fd, void* buffer, size_t count,
                      int64_t offset);

// A traced process's memory, where the host has no ptrace to hold it with: its stopped tracee
// serves the words, as it serves PEEKDATA and POKEDATA.
SyscallReturn transferTraced(ThreadContext* t, bool* isError, int32_t owner, void* buffer,
                             size_t count, uint64_t offset, bool writing)
{
    const uint32_t length = count > 0x7ffff000u ? 0x7ffff000u : uint32_t(count);
    if (length == 0)
        return 0;
    int error = 0;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t moved =
        writing ? TracerMemoryAccess::write(t, owner, offset, bytes, length, &error)
                : TracerMemoryAccess::read(t, owner, offset, bytes, length, &error);
    return moved == 0 ? fail(isError, error) : SyscallReturn(moved);
}

bool servedByTracee(ThreadContext* t, int32_t owner)
{
    return !hostTracing()->available() && TracerMemoryAccess::traces(t, owner);
}

SyscallReturn doPwrite(ThreadContext* t, bool* isError, int fd, const void* buffer,
                       size_t count, int64_t offset)
{
    const ProcessInformation info = ownerInformation(t, fd);
    if (info.pid > 0 && info.relation != 0 && servedByTracee(t, info.pid))
        return transferTraced(t, isError, info.pid, const_cast<void*>(buffer), count,
                              uint64_t(offset), true);
    if (info.pid <= 0 || info.relation != 0)
        return fail(isError, EIO);
    return transferOwn(t, isError, const_cast<void*>(buffer), count, uint64_t(offset), true);
}

// read and write at the descriptor's position, which moves by what was transferred.
template <typename Transfer>
SyscallReturn atPosition(int fd, bool* isError, Transfer transfer)
{
    bool failed = false;
    const uint64_t position = hostPosition(&failed, fd, 0, SEEK_CUR);
    if (failed)
        return fail(isError, int(position));
    const SyscallReturn result = transfer(int64_t(position));
    if (!*isError && result > 0)
        hostPosition(&failed, fd, int64_t(position + uint64_t(result)), SEEK_SET);
    return result;
}

SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer, size_t count)
{
    return atPosition(fd, isError, [&](int64_t at) {
        return doPread(t, isError, fd, buffer, count, at);
    });
}

SyscallReturn doWrite(ThreadContext* t, bool* isError, int fd, const void* buffer, size_t count)
{
    return atPosition(fd, isError, [&](int64_t at) {
        return doPwrite(t, isError, fd, buffer, count, at);
    });
}

// The kernel's file takes SEEK_SET and SEEK_CUR only, any offset (it is an address).
SyscallReturn doLseek(ThreadContext*, bool* isError, int fd, long offset, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR)
        return fail(isError, EINVAL);
    bool failed = false;
    const uint64_t position = hostPosition(&failed, fd, int64_t(offset), whence);
    return failed ? fail(isError, int(position)) : SyscallReturn(position);
}

SyscallReturn doLlseek(ThreadContext*, bool* isError, int fd, uint64_t offset, uint64_t* result,
                       unsigned int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR)
        return fail(isError, EINVAL);
    bool failed = false;
    const uint64_t position = hostPosition(&failed, fd, int64_t(offset), int(whence));
    if (failed)
        return fail(isError, int(position));
    *result = position;
    return 0;
}

// The own process is read from its subject memory; a traced one, where the host has no ptrace,
// through its tracee. Otherwise a stopped (or dead) owner is read as it is; a running one that
// the caller traces is held in a host stop for the read. The own process, pid 1 and a process
// the caller does not trace answer EIO, as a kernel without the right to look does.
SyscallReturn doPread(ThreadContext* t, bool* isError, int fd, void* buffer, size_t count,
                      int64_t offset)
{
    ProcessInformation info = ownerInformation(t, fd);
    const int32_t owner = info.pid;
    if (owner > 0 && info.relation == 0)
        return transferOwn(t, isError, buffer, count, uint64_t(offset), false);
    // Another process, translated or the host's (pid 1 aside), is read only as its tracer.
    const bool another = info.relation == 1 || (info.relation == 2 && owner != 1);
    if (owner <= 0 || !another)
        return fail(isError, EIO);
    if (servedByTracee(t, owner))
        return transferTraced(t, isError, owner, buffer, count, uint64_t(offset), false);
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

bool reopenMemoryFile(ThreadContext* t, bool* isError, int held, int flags, int mode,
                      SyscallReturn* result)
{
    FileDescriptorTable* table = t != nullptr ? t->descriptorTable : nullptr;
    if (table == nullptr)
        return false;
    int32_t owner = 0;
    bool memoryFile = false;
    char hostPath[64];
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, held) && table->entries[held] != nullptr &&
        table->entries[held]->type == kMemType) {
        memoryFile = true;
        owner = table->entries[held]->ownerPid;
    }
    SpinLock::unlock(&table->entriesLock, t);
    if (!memoryFile)
        return false;
    // The host's link to the held file opens the same process's file with the access asked.
    snprintf(hostPath, sizeof hostPath, "/proc/self/fd/%d", held);
    const int fd = open(hostPath, flags, mode);
    if (fd < 0) {
        *result = fail(isError, errno);
        return true;
    }
    snprintf(hostPath, sizeof hostPath, "/proc/%d/mem", int(owner));
    recordMemoryFile(t, fd, hostPath, owner, flags);
    *result = SyscallReturn(fd);
    return true;
}

SpecialFileMethod procMemOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&doOpen);
    case FILE_PREAD64: return asSpecialFileMethod<FILE_PREAD64>(&doPread);
    case FILE_PWRITE64: return asSpecialFileMethod<FILE_PWRITE64>(&doPwrite);
    case FILE_READ: return asSpecialFileMethod<FILE_READ>(&doRead);
    case FILE_WRITE: return asSpecialFileMethod<FILE_WRITE>(&doWrite);
    case FILE_LSEEK: return asSpecialFileMethod<FILE_LSEEK>(&doLseek);
    case FILE_LLSEEK: return asSpecialFileMethod<FILE_LLSEEK>(&doLlseek);
    default: return nullptr;
    }
}
