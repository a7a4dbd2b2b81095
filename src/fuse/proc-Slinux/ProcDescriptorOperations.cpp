// The emulated /proc descriptor kind for the subject's own process: synthesised files and
// listings, the host's own entries, and the root, cwd, exe and fd links acted on through the
// host paths inside the world that they name.
#include "fuse/proc-Slinux/ProcDescriptorOperations.h"
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/ProcPathRequest.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

namespace {

using namespace ownProcessLinks;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return SyscallReturn(error);
}

SyscallReturn hostResult(bool* isError, long result)
{
    if (result < 0)
        return fail(isError, errno);
    return SyscallReturn(result);
}

bool isSynthesisedFile(int index)
{
    switch (index) {
    case PROC_CPUINFO: case PROC_MOUNTS: case PROC_VERSION: case PROC_NET_IGMP:
    case PROC_NET_RAW6: case PROC_NET_RAW: case PROC_NET_ROUTE: case PROC_NET_TCP6:
    case PROC_NET_TCP: case PROC_NET_UDP6: case PROC_NET_UDP: case PROC_SELF_AUXV:
    case PROC_SELF_CMDLINE: case PROC_SELF_ENVIRON: case PROC_SELF_MAPS:
    case PROC_SELF_MOUNTS: case PROC_SELF_STATUS: case PROC_SELF_STAT:
    case PROC_SYS_OSRELEASE:
        return true;
    default:
        return false;
    }
}

bool isSynthesisedDirectory(int index)
{
    return index == PROC_ROOT || index == PROC_NET || index == PROC_SELF ||
           index == PROC_SELF_ATTR || index == PROC_SELF_TASK || index == PROC_SELF_TASK_TID ||
           index == PROC_SELF_FD;
}

// The request for a path operation: parsed, and the caller's own entry.
int prepare(ThreadContext* t, const char* path, ProcPathRequest* request)
{
    int error = 0;
    if (!request->parse(t, path, &error))
        return error;
    return request->ownEntryError(t);
}

// The host path to act on: a link with what follows it walked inside the world, /proc itself
// the world's directory, any other entry the host's own of this process.
int actingPath(ThreadContext* t, ProcPathRequest* request, bool followLast, char* out,
               size_t size)
{
    if (request->index == PROC_ROOT) {
        int written = snprintf(out, size, "%s/proc",
                               BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT));
        return written < int(size) ? 0 : ENAMETOOLONG;
    }
    if (isLinkEntry(request->index)) {
        const char* below = request->rest;
        if (request->index == PROC_SELF_FD) {
            int fd = descriptorNumber(request->rest ? request->rest : "", &below);
            if (fd >= 0 && !subjectHasDescriptor(t, fd))
                return ENOENT;
            // The fd directory, or a descriptor's own object through the host's link to it.
            if (fd < 0 || !hasRest(below))
                return snprintf(out, size, "%s", request->procPath) < int(size) ? 0 : ENAMETOOLONG;
        }
        if (hasRest(below) || followLast)
            return resolve(t, request->index, request->rest, followLast, out, size);
    }
    return snprintf(out, size, "%s", request->procPath) < int(size) ? 0 : ENAMETOOLONG;
}

// ---- entries of open descriptors ----

struct OpenEntry {
    bool found;
    char path[BaseFuse::kPathBufferSize];
    int32_t ownerPid;
    uint64_t offset;
};

OpenEntry entryOf(ThreadContext* t, int fd)
{
    OpenEntry out = {};
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table)
        return out;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd] &&
        table->entries[fd]->hostPath) {
        FileDescriptorEntry* entry = table->entries[fd];
        out.found = strlen(entry->hostPath) < sizeof out.path;
        if (out.found)
            strcpy(out.path, entry->hostPath);
        out.ownerPid = entry->ownerPid;
        out.offset = entry->offset;
    }
    SpinLock::unlock(&table->entriesLock, t);
    return out;
}

void setOffset(ThreadContext* t, int fd, uint64_t offset)
{
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd])
        table->entries[fd]->offset = offset;
    SpinLock::unlock(&table->entriesLock, t);
}

void recordProcEntry(ThreadContext* t, int fd, const char* procPath, pid_t owner)
{
    descriptorEntries::record(t, fd, FD_TYPE_PROCFS, procPath, 0x9fa0);
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table)
        return;
    SpinLock::lock(&table->entriesLock, t);
    if (descriptorEntries::isInTable(table, fd) && table->entries[fd]) {
        table->entries[fd]->ownerPid = owner;
        table->entries[fd]->pathFixed = 1;
    }
    SpinLock::unlock(&table->entriesLock, t);
}

// ---- path operations ----

SyscallReturn doOpen(ThreadContext* t, bool* isError, const char* path, int flags, int mode)
{
    ProcPathRequest request;
    int error = 0;
    if (!request.parse(t, path, &error))
        return fail(isError, error);
    char target[BaseFuse::kPathBufferSize];
    uint64_t result = 0;
    bool failed = false;
    if (ProcEmulation::openThroughProcLink(t, &result, &failed, &request.owner, request.procPath,
                                           flags, mode, target, sizeof target)) {
        if (failed)
            return fail(isError, int(result));
        descriptorEntries::record(t, int(result), FD_TYPE_NATIVE, target, 0);
        return SyscallReturn(result);
    }
    if ((error = request.ownEntryError(t)) != 0)
        return fail(isError, error);
    if (request.index == PROC_SELF_FD && hasRest(request.rest)) {
        // A descriptor's own object, opened afresh through the host's link to it.
        const char* below = nullptr;
        int number = descriptorNumber(request.rest, &below);
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", number);
        int fd = open(link, flags, mode);
        if (fd < 0)
            return fail(isError, errno);
        char recorded[BaseFuse::kPathBufferSize];
        descriptorEntries::record(t, fd, FD_TYPE_NATIVE,
                                  descriptorPath(t, number, recorded, sizeof recorded) ? recorded
                                                                                       : nullptr,
                                  0);
        return SyscallReturn(fd);
    }
    int fd = open(request.procPath, flags, mode);
    if (fd < 0)
        return fail(isError, errno);
    recordProcEntry(t, fd, request.procPath, request.owner.pid);
    return SyscallReturn(fd);
}

SyscallReturn doStat64(ThreadContext* t, bool* isError, const char* path, TargetStat64* out)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    char target[BaseFuse::kPathBufferSize];
    if (error == 0)
        error = actingPath(t, &request, true, target, sizeof target);
    if (error)
        return fail(isError, error);
    return hostResult(isError, stat(target, out));
}

SyscallReturn doLstat64(ThreadContext* t, bool* isError, const char* path, TargetStat64* out)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    char target[BaseFuse::kPathBufferSize];
    if (error == 0)
        error = actingPath(t, &request, false, target, sizeof target);
    if (error)
        return fail(isError, error);
    return hostResult(isError, lstat(target, out));
}

SyscallReturn doAccess(ThreadContext* t, bool* isError, const char* path, int mode, int flags)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    char target[BaseFuse::kPathBufferSize];
    if (error == 0)
        error = actingPath(t, &request, true, target, sizeof target);
    if (error)
        return fail(isError, error);
    return hostResult(isError, flags == 0 ? access(target, mode)
                                          : faccessat(AT_FDCWD, target, mode, flags));
}

SyscallReturn doReadlink(ThreadContext* t, bool* isError, const char* path, char* buffer,
                         size_t size)
{
    if (size == 0)
        return fail(isError, EINVAL);
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    if (error)
        return fail(isError, error);
    if (isLinkEntry(request.index)) {
        long length = readLinkText(t, request.index, request.procPath, request.rest, buffer, size);
        return length < 0 ? fail(isError, int(-length)) : SyscallReturn(length);
    }
    // Anything else that is no link gives EINVAL, as the host's own entries do.
    bool failed = false;
    int length = ProcEmulation::readHostLink(&failed, request.procPath, buffer, size);
    return failed ? fail(isError, length) : SyscallReturn(length);
}

SyscallReturn doChdir(ThreadContext* t, bool* isError, const char* path)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    char target[BaseFuse::kPathBufferSize];
    if (error == 0)
        error = actingPath(t, &request, true, target, sizeof target);
    if (error)
        return fail(isError, error);
    return hostResult(isError, chdir(target));
}

// Paths that create or remove: only below a link is there anything to change.
template <typename HostCall>
SyscallReturn changeBelowLink(ThreadContext* t, bool* isError, const char* path,
                              int entryError, HostCall call)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    if (error)
        return fail(isError, error);
    if (!isLinkEntry(request.index) || !hasRest(request.rest) ||
        (request.index == PROC_SELF_FD && [&] {
            const char* after = nullptr;
            return descriptorNumber(request.rest, &after) < 0 || !hasRest(after);
        }()))
        return fail(isError, entryError);
    char target[BaseFuse::kPathBufferSize];
    error = resolve(t, request.index, request.rest, false, target, sizeof target);
    if (error)
        return fail(isError, error);
    return hostResult(isError, call(target));
}

int permissionError() { return geteuid() == 0 ? EPERM : EACCES; }

SyscallReturn doMkdir(ThreadContext* t, bool* isError, const char* path, int mode)
{
    return changeBelowLink(t, isError, path, EEXIST,
                           [mode](const char* target) { return long(mkdir(target, mode_t(mode))); });
}

SyscallReturn doMknod(ThreadContext* t, bool* isError, const char* path, int mode,
                      uint32_t device)
{
    return changeBelowLink(t, isError, path, EEXIST, [mode, device](const char* target) {
        return long(mknod(target, mode_t(mode), dev_t(device)));
    });
}

SyscallReturn doRmdir(ThreadContext* t, bool* isError, const char* path)
{
    return changeBelowLink(t, isError, path, geteuid() == 0 ? EBUSY : EACCES,
                           [](const char* target) { return long(rmdir(target)); });
}

SyscallReturn doUnlink(ThreadContext* t, bool* isError, const char* path)
{
    return changeBelowLink(t, isError, path, permissionError(),
                           [](const char* target) { return long(unlink(target)); });
}

SyscallReturn doUtime(ThreadContext* t, bool* isError, const char* path,
                      const struct utimbuf* times)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    char target[BaseFuse::kPathBufferSize];
    if (error == 0)
        error = actingPath(t, &request, true, target, sizeof target);
    if (error)
        return fail(isError, error);
    return hostResult(isError, utime(target, times));
}

SyscallReturn doUtimes(ThreadContext* t, bool* isError, const char* path,
                       const struct timeval* times)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    char target[BaseFuse::kPathBufferSize];
    if (error == 0)
        error = actingPath(t, &request, true, target, sizeof target);
    if (error)
        return fail(isError, error);
    return hostResult(isError, utimes(target, times));
}

SyscallReturn doStatfs64(ThreadContext* t, bool* isError, const char* path, size_t size,
                         void* buffer)
{
    ProcPathRequest request;
    int error = prepare(t, path, &request);
    char target[BaseFuse::kPathBufferSize];
    if (error == 0)
        error = actingPath(t, &request, true, target, sizeof target);
    if (error)
        return fail(isError, error);
    return SyscallReturn(hostStatfs64(isError, target, size, buffer));
}

// Only the /proc directory itself has an owner and a mode to change.
SyscallReturn doChmod(ThreadContext* t, bool* isError, const char* path, int mode)
{
    ProcPathRequest request;
    int error = 0;
    if (!request.parse(t, path, &error))
        return fail(isError, error);
    if (request.index != PROC_ROOT)
        return fail(isError, EOPNOTSUPP);
    return hostResult(isError, chmod(path, mode_t(mode)));
}

SyscallReturn doChown(ThreadContext* t, bool* isError, const char* path, uint32_t owner,
                      uint32_t group)
{
    ProcPathRequest request;
    int error = 0;
    if (!request.parse(t, path, &error))
        return fail(isError, error);
    if (request.index != PROC_ROOT)
        return fail(isError, EOPNOTSUPP);
    return hostResult(isError, chown(path, uid_t(owner), gid_t(group)));
}

// link, rename and symlink: an emulated side must lie below a link; both sides as host paths.
int twoPathSide(ThreadContext* t, const char* path, char* out, size_t size, bool* emulated)
{
    ProcPathRequest request;
    int error = 0;
    *emulated = request.parse(t, path, &error) && request.index != PROC_HOST;
    if (!*emulated) {
        if (strlen(path) >= size)
            return ENAMETOOLONG;
        strcpy(out, path);
        return 0;
    }
    if ((error = request.ownEntryError(t)) != 0)
        return error;
    if (!isLinkEntry(request.index) || !hasRest(request.rest))
        return EXDEV;
    if (request.index == PROC_SELF_FD) {
        const char* after = nullptr;
        if (descriptorNumber(request.rest, &after) < 0 || !hasRest(after))
            return EXDEV;
    }
    return resolve(t, request.index, request.rest, false, out, size);
}

// link and rename: both sides translated, then the host call on the two host paths.
SyscallReturn twoPathCall(ThreadContext* t, bool* isError, const char* from, const char* to,
                          int (*hostCall)(const char*, const char*))
{
    char oldPath[BaseFuse::kPathBufferSize], newPath[BaseFuse::kPathBufferSize];
    bool emulated = false;
    int error = twoPathSide(t, from, oldPath, sizeof oldPath, &emulated);
    if (error == 0)
        error = twoPathSide(t, to, newPath, sizeof newPath, &emulated);
    if (error)
        return fail(isError, error);
    return hostResult(isError, hostCall(oldPath, newPath));
}

SyscallReturn doLink(ThreadContext* t, bool* isError, const char* from, const char* to)
{
    return twoPathCall(t, isError, from, to, link);
}

SyscallReturn doRename(ThreadContext* t, bool* isError, const char* from, const char* to)
{
    return twoPathCall(t, isError, from, to, rename);
}

SyscallReturn doSymlink(ThreadContext* t, bool* isError, const char* text, const char* where)
{
    char linkPath[BaseFuse::kPathBufferSize];
    bool emulated = false;
    int error = twoPathSide(t, where, linkPath, sizeof linkPath, &emulated);
    if (error)
        return fail(isError, error == EXDEV ? EEXIST : error);
    return hostResult(isError, symlink(text, linkPath));
}

// ---- descriptor operations ----

SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer, size_t count)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return hostResult(isError, read(fd, buffer, count));
    char* rest = nullptr;
    int index = ProcEmulation::classifyPath(entry.path, &rest);
    if (isSynthesisedDirectory(index) || index == PROC_FS || index == PROC_IDE ||
        index == PROC_SCSI || index == PROC_SYS || index == PROC_SYSVIPC || index == PROC_TTY)
        return fail(isError, EISDIR);
    // Another process's entry (a descriptor inherited from elsewhere) is read as the host has it.
    ProcessInformation owner = {entry.ownerPid, -1, -1, -1, int32_t(t->cloneKind)};
    ProcessInformation::resolveRelation(&owner);
    long got;
    if (isSynthesisedFile(index) && owner.relation == 0) {
        int length = 0;
        char* content = ProcEmulation::getProcData(entry.ownerPid, true, entry.path, index, &length);
        if (!content)
            return fail(isError, length);
        uint64_t size = uint32_t(length);
        got = 0;
        if (entry.offset < size) {
            got = long(size - entry.offset < count ? size - entry.offset : count);
            memcpy(buffer, content + entry.offset, size_t(got));
        }
        delete[] content;
    } else {
        got = pread(fd, buffer, count, off_t(entry.offset));
        if (got < 0)
            return fail(isError, errno);
    }
    if (got > 0)
        setOffset(t, fd, entry.offset + uint64_t(got));
    return SyscallReturn(got);
}

SyscallReturn doWrite(ThreadContext* t, bool* isError, int fd, const void* buffer, size_t count)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return hostResult(isError, write(fd, buffer, count));
    char* rest = nullptr;
    int index = ProcEmulation::classifyPath(entry.path, &rest);
    if (index != PROC_SELF_ATTR_EXEC && index != PROC_SELF_ATTR_FSCREATE &&
        index != PROC_SELF_MAPPED_BASE)
        return fail(isError, EACCES);
    long put = pwrite(fd, buffer, count, off_t(entry.offset));
    if (put < 0)
        return fail(isError, errno);
    setOffset(t, fd, entry.offset + uint64_t(put));
    return SyscallReturn(put);
}

SyscallReturn doFstat64(ThreadContext*, bool* isError, int fd, TargetStat64* out)
{
    return hostResult(isError, fstat(fd, out));
}

int64_t seekTarget(ThreadContext* t, int fd, int64_t offset, unsigned int whence, int* error)
{
    OpenEntry entry = entryOf(t, fd);
    int64_t base;
    if (whence == SEEK_SET) {
        base = 0;
    } else if (whence == SEEK_CUR) {
        base = int64_t(entry.offset);
    } else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            *error = errno;
            return -1;
        }
        base = st.st_size;
    } else {
        *error = EINVAL;
        return -1;
    }
    int64_t target = base + offset;
    if (target < 0) {
        *error = EINVAL;
        return -1;
    }
    setOffset(t, fd, uint64_t(target));
    return target;
}

SyscallReturn doLseek(ThreadContext* t, bool* isError, int fd, long offset, int whence)
{
    int error = 0;
    int64_t target = seekTarget(t, fd, offset, unsigned(whence), &error);
    return error ? fail(isError, error) : SyscallReturn(target);
}

SyscallReturn doLlseek(ThreadContext* t, bool* isError, int fd, uint64_t offset,
                       uint64_t* result, unsigned int whence)
{
    int error = 0;
    int64_t target = seekTarget(t, fd, int64_t(offset), whence, &error);
    if (error)
        return fail(isError, error);
    *result = uint64_t(target);
    return SyscallReturn(0);
}

// The listing of a directory descriptor, made once and served from the entry's cache.
constexpr int kLargestListing = 1 << 20;

SyscallReturn doGenericGetdents(ThreadContext* t, bool* isError, int fd, void* buffer,
                                unsigned int count, bool is64)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return fail(isError, EBADF);
    char* rest = nullptr;
    int index = ProcEmulation::classifyPath(entry.path, &rest);
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    CachedFileContent cached = table->entries[fd] ? table->entries[fd]->cached[is64 ? 1 : 0]
                                                  : CachedFileContent{nullptr, 0};
    SpinLock::unlock(&table->entriesLock, t);
    if (!cached.bytes) {
        int size = 4096;
        for (;;) {
            uint8_t* block = static_cast<uint8_t*>(malloc(size_t(size)));
            bool failed = false;
            int result;
            if (isSynthesisedDirectory(index)) {
                result = is64 ? ProcEmulation::fillFakeDirents64(entry.ownerPid, &failed, index,
                                                                 fd, block, size)
                              : ProcEmulation::fillFakeDirents(entry.ownerPid, &failed, index,
                                                               fd, block, size);
            } else {
                long got = syscall(is64 ? SYS_getdents64 : SYS_getdents, fd, block, size);
                failed = got < 0;
                result = failed ? errno : int(got);
                if (!failed && got > 0) {
                    // The host's own directory: read it to its end.
                    uint8_t* whole = block;
                    int used = result;
                    while ((got = syscall(is64 ? SYS_getdents64 : SYS_getdents, fd,
                                          whole + used, size - used)) > 0) {
                        used += int(got);
                        if (size - used < 512) {
                            size *= 2;
                            whole = static_cast<uint8_t*>(realloc(whole, size_t(size)));
                        }
                    }
                    block = whole;
                    result = used;
                }
            }
            if (failed && result == EINVAL && size < kLargestListing) {
                free(block);
                size *= 2;
                continue;
            }
            if (failed) {
                free(block);
                return fail(isError, result);
            }
            cached = CachedFileContent{block, uint64_t(result)};
            break;
        }
        SpinLock::lock(&table->entriesLock, t);
        if (table->entries[fd]) {
            free(table->entries[fd]->cached[is64 ? 1 : 0].bytes);
            table->entries[fd]->cached[is64 ? 1 : 0] = cached;
        }
        SpinLock::unlock(&table->entriesLock, t);
    }
    // Whole records from the entry's offset while they fit.
    uint64_t position = entry.offset;
    size_t copied = 0;
    while (position + 18 <= cached.size) {
        uint16_t length;
        memcpy(&length, cached.bytes + position + 16, 2);
        if (length == 0 || copied + length > count)
            break;
        memcpy(static_cast<uint8_t*>(buffer) + copied, cached.bytes + position, length);
        copied += length;
        position += length;
    }
    setOffset(t, fd, position);
    return SyscallReturn(copied);
}

SyscallReturn doGetdents(ThreadContext* t, bool* isError, int fd, void* buffer, unsigned int count)
{
    return doGenericGetdents(t, isError, fd, buffer, count, false);
}

SyscallReturn doGetdents64(ThreadContext* t, bool* isError, int fd, void* buffer,
                           unsigned int count)
{
    return doGenericGetdents(t, isError, fd, buffer, count, true);
}

SyscallReturn doFchdir(ThreadContext* t, bool* isError, int fd)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return hostResult(isError, fchdir(fd));
    return hostResult(isError, chdir(entry.path));
}

SyscallReturn doFstatfs64(ThreadContext* t, bool* isError, int fd, size_t size, void* buffer)
{
    OpenEntry entry = entryOf(t, fd);
    if (!entry.found)
        return fail(isError, EBADF);
    return SyscallReturn(hostStatfs64(isError, entry.path, size, buffer));
}

} // namespace

SpecialFileMethod procDescriptorOperation(FileSyscallType slot)
{
    switch (slot) {
    case FILE_OPEN: return asSpecialFileMethod<FILE_OPEN>(&doOpen);
    case FILE_ACCESS: return asSpecialFileMethod<FILE_ACCESS>(&doAccess);
    case FILE_CHDIR: return asSpecialFileMethod<FILE_CHDIR>(&doChdir);
    case FILE_READ: return asSpecialFileMethod<FILE_READ>(&doRead);
    case FILE_WRITE: return asSpecialFileMethod<FILE_WRITE>(&doWrite);
    case FILE_LSEEK: return asSpecialFileMethod<FILE_LSEEK>(&doLseek);
    case FILE_LLSEEK: return asSpecialFileMethod<FILE_LLSEEK>(&doLlseek);
    case FILE_STAT64: return asSpecialFileMethod<FILE_STAT64>(&doStat64);
    case FILE_LSTAT64: return asSpecialFileMethod<FILE_LSTAT64>(&doLstat64);
    case FILE_FSTAT64: return asSpecialFileMethod<FILE_FSTAT64>(&doFstat64);
    case FILE_GETDENTS64: return asSpecialFileMethod<FILE_GETDENTS64>(&doGetdents64);
    case FILE_GETDENTS: return asSpecialFileMethod<FILE_GETDENTS>(&doGetdents);
    case FILE_READLINK: return asSpecialFileMethod<FILE_READLINK>(&doReadlink);
    case FILE_LINK: return asSpecialFileMethod<FILE_LINK>(&doLink);
    case FILE_RENAME: return asSpecialFileMethod<FILE_RENAME>(&doRename);
    case FILE_UNLINK: return asSpecialFileMethod<FILE_UNLINK>(&doUnlink);
    case FILE_MKDIR: return asSpecialFileMethod<FILE_MKDIR>(&doMkdir);
    case FILE_RMDIR: return asSpecialFileMethod<FILE_RMDIR>(&doRmdir);
    case FILE_CHOWN: return asSpecialFileMethod<FILE_CHOWN>(&doChown);
    case FILE_MKNOD: return asSpecialFileMethod<FILE_MKNOD>(&doMknod);
    case FILE_CHMOD: return asSpecialFileMethod<FILE_CHMOD>(&doChmod);
    case FILE_UTIMES: return asSpecialFileMethod<FILE_UTIMES>(&doUtimes);
    case FILE_UTIME: return asSpecialFileMethod<FILE_UTIME>(&doUtime);
    case FILE_FCHDIR: return asSpecialFileMethod<FILE_FCHDIR>(&doFchdir);
    case FILE_SYMLINK: return asSpecialFileMethod<FILE_SYMLINK>(&doSymlink);
    case FILE_STATFS64: return asSpecialFileMethod<FILE_STATFS64>(&doStatfs64);
    case FILE_FSTATFS64: return asSpecialFileMethod<FILE_FSTATFS64>(&doFstatfs64);
    default: return nullptr;
    }
}

void adoptProcDescriptor(ThreadContext* t, unsigned int fd)
{
    FileDescriptorTable* table = t ? t->descriptorTable : nullptr;
    if (!table)
        return;
    SpinLock::lock(&table->entriesLock, t);
    FileDescriptorEntry* entry =
        descriptorEntries::isInTable(table, int(fd)) ? table->entries[fd] : nullptr;
    if (entry) {
        if (!entry->pathFixed)
            getDescriptorPath(int(fd), &entry->hostPath);
        char* path = entry->hostPath;
        size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
        if (path && rootLength > 0 && BaseFuse::isPathInSubjectWorld(path, BaseFuse::WORLD_ROOT))
            memmove(path, path + rootLength, strlen(path + rootLength) + 1);
        // A /proc file kept across execve shows what the process is now, as it does on Linux.
        if (path && strncmp(path, "/proc/", 6) == 0 && path[6] >= '0' && path[6] <= '9')
            entry->ownerPid = int32_t(strtol(path + 6, nullptr, 10));
        else
            entry->ownerPid = int32_t(getpid());
        entry->pathFixed = 1;
    }
    SpinLock::unlock(&table->entriesLock, t);
}
