// open, creat, close, close_range, dup, dup2 and dup3: every subject descriptor is the host
// descriptor of the same number; these keep its entry in the descriptor table and keep the
// translator's log descriptor out of the subject's way.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/LogDescriptorGuard.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/AtPath.h"
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/DescriptorOpening.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "utility/PrivateDescriptors.h"

#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr int kHostNoFollow = 0100000;
constexpr int kAccessMode = 03;
constexpr uint32_t kCloseOnExec = 02000000;

SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

bool inTable(ThreadContext* t, int fd)
{
    return descriptorEntries::isInTable(t->descriptorTable, fd);
}

// close_range's flags.
constexpr uint32_t kCloseRangeUnshare = 2;
constexpr uint32_t kCloseRangeCloexec = 4;

// dup2 and dup3 after their own checks: `hostFlags` 0 makes it dup2.
SyscallReturn duplicateOnto(ThreadContext* t, bool* isError, int oldFd, int newFd, int hostFlags)
{
    protectLogFileDescriptor(oldFd);
    protectLogFileDescriptor(newFd);
    FileIdentityTable::clearEntry(&identityTable, newFd);
    if (!inTable(t, newFd)) {
        const uint32_t capacity = t->descriptorTable ? t->descriptorTable->capacity : 0;
        return fail(isError, descriptorEntries::occupiedSlots(t) == capacity && capacity != 0
                                 ? EMFILE
                                 : EBADF);
    }
    // A walk's descriptor may lie at newFd for a moment before it moves up: the host call
    // waits for that to pass.
    privateDescriptors::ChosenNumberGuard noPrivateBelow;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_DUP2, oldFd)) {
        SyscallReturn result = asFileOperation<FILE_DUP2>(method)(t, isError, oldFd, newFd);
        if (!*isError && hostFlags != 0) {
            bool ignored = false;
            rawHostSyscall(&ignored, SYS_fcntl, uint64_t(newFd), F_SETFD, FD_CLOEXEC);
        }
        return result;
    }
    FileDescriptorTable* table = t->descriptorTable;  // not null: newFd is in it
    SpinLock::lock(&table->entriesLock, t);
    SyscallReturn result =
        hostFlags == 0
            ? SyscallReturn(rawHostSyscall(isError, SYS_dup2, uint64_t(oldFd), uint64_t(newFd)))
            : SyscallReturn(rawHostSyscall(isError, SYS_dup3, uint64_t(oldFd), uint64_t(newFd),
                                           uint64_t(hostFlags)));
    if (!*isError && oldFd != newFd) {
        descriptorEntries::shareLocked(table, oldFd, newFd);
        FileIdentityTable::copyEntry(&identityTable, oldFd, newFd);
    }
    SpinLock::unlock(&table->entriesLock, t);
    return result;
}

} // namespace

SyscallReturn SyscallHandler::open(ThreadContext* t, bool* isError)
{
    const uint32_t subjectFlags = argument(t, 2);
    const int mode = int(argument(t, 3));
    SubjectPathArgument path;
    int error = path.read(t, argument(t, 1));
    if (error != 0)
        return fail(isError, error);
    int hostFlags = hostOpenFlags(subjectFlags);
    // The sound device is opened for writing only.
    if (strncmp(path.text(), "/dev/dsp", 8) == 0 && (subjectFlags & kAccessMode) == O_RDWR)
        hostFlags = (hostFlags & ~kAccessMode) | O_WRONLY;
    const bool noFollow = (hostFlags & kHostNoFollow) != 0;
    const bool exclusiveCreate = (hostFlags & O_CREAT) && (hostFlags & O_EXCL);
    if (hostFlags & O_CREAT) {
        if (int error = createdNameEndsInSlash(t, AT_FDCWD, path.text()))
            return fail(isError, error);
    }
    char jailed[BaseFuse::kPathBufferSize];
    int result = resolveSubjectPath(t, path.text(), jailed, !noFollow && !exclusiveCreate);
    if (result < 0)
        return fail(isError, -result);
    // An escape symlink is always opened through to the host file it stands for.
    if (noFollow)
        readEscapeSymlink(t, jailed, jailed, sizeof jailed, nullptr);
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_OPEN, jailed))
        return keepOpenedInTable(
            t, isError, asFileOperation<FILE_OPEN>(method)(t, isError, jailed, hostFlags, mode));
    return keepOpenedInTable(
        t, isError, openJailedPath(t, isError, AT_FDCWD, jailed, jailed, hostFlags, mode, true));
}

SyscallReturn SyscallHandler::creat(ThreadContext* t, bool* isError)
{
    const int mode = int(argument(t, 2));
    SubjectPathArgument path;
    char jailed[BaseFuse::kPathBufferSize];
    if (int error = path.read(t, argument(t, 1)))
        return fail(isError, error);
    if (int error = createdNameEndsInSlash(t, AT_FDCWD, path.text()))
        return fail(isError, error);
    int error = path.resolve(t, argument(t, 1), jailed, true);
    if (error != 0)
        return fail(isError, error);
    const int flags = O_CREAT | O_WRONLY | O_TRUNC;
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_OPEN, jailed))
        return keepOpenedInTable(
            t, isError, asFileOperation<FILE_OPEN>(method)(t, isError, jailed, flags, mode));
    return keepOpenedInTable(
        t, isError, openJailedPath(t, isError, AT_FDCWD, jailed, jailed, flags, mode, false));
}

namespace {

SyscallReturn closeDescriptor(ThreadContext* t, bool* isError, int fd)
{
    if (inTable(t, fd))
        protectLogFileDescriptor(fd);
    FileIdentityTable::clearEntry(&identityTable, fd);
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_CLOSE, fd))
        return asFileOperation<FILE_CLOSE>(method)(t, isError, fd);
    // Reached only for a descriptor with a plain entry, so the table exists.
    FileDescriptorTable* table = t->descriptorTable;
    SpinLock::lock(&table->entriesLock, t);
    SyscallReturn result = SyscallReturn(rawHostSyscall(isError, SYS_close, uint64_t(fd)));
    if (!*isError)
        descriptorEntries::releaseLocked(table, fd);
    SpinLock::unlock(&table->entriesLock, t);
    return result;
}

void closeOnExec(ThreadContext* t, int fd)
{
    bool ignored = false;
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_FCNTL64, fd))
        asFileOperation<FILE_FCNTL64>(method)(t, &ignored, fd, F_SETFD, FD_CLOEXEC);
    else
        rawHostSyscall(&ignored, SYS_fcntl, uint64_t(fd), F_SETFD, FD_CLOEXEC);
}

} // namespace

SyscallReturn SyscallHandler::close(ThreadContext* t, bool* isError)
{
    return closeDescriptor(t, isError, int(argument(t, 1)));
}

// Only the program's own descriptors are in its table, so the translator's, above its limit,
// are never touched. As Linux: a close that fails is passed over, and the answer is 0.
SyscallReturn SyscallHandler::close_range(ThreadContext* t, bool* isError)
{
    const uint32_t first = argument(t, 1);
    const uint32_t last = argument(t, 2);
    const uint32_t flags = argument(t, 3);
    if ((flags & ~(kCloseRangeUnshare | kCloseRangeCloexec)) != 0 || first > last)
        return fail(isError, EINVAL);
    // One table serves all the process's threads: a thread cannot take a copy of its own.
    if ((flags & kCloseRangeUnshare) && threadManager != nullptr &&
        threadManager->getThreadCount() > 1)
        return fail(isError, refuseUnserved(EINVAL, "close_range with CLOSE_RANGE_UNSHARE in a "
                                                    "process of several threads"));
    const FileDescriptorTable* table = t->descriptorTable;
    const uint32_t capacity = table != nullptr ? table->capacity : 0;
    for (uint32_t fd = first; fd < capacity && fd <= last; ++fd) {
        if (!isProgramDescriptor(t, int(fd)))
            continue;
        if (flags & kCloseRangeCloexec) {
            closeOnExec(t, int(fd));
        } else {
            bool ignored = false;
            closeDescriptor(t, &ignored, int(fd));
        }
    }
    return 0;
}

SyscallReturn SyscallHandler::dup(ThreadContext* t, bool* isError)
{
    const int fd = int(argument(t, 1));
    protectLogFileDescriptor(fd);
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_DUP, fd))
        return asFileOperation<FILE_DUP>(method)(t, isError, fd);
    SyscallReturn copy = SyscallReturn(rawHostSyscall(isError, SYS_dup, uint64_t(fd)));
    if (*isError)
        return copy;
    // A copy above a full table: closed again, as at the limit (see keepOpenedInTable).
    copy = keepOpenedInTable(t, isError, copy);
    if (*isError)
        return copy;
    FileDescriptorTable* table = t->descriptorTable;  // fd has a plain entry in it
    SpinLock::lock(&table->entriesLock, t);
    descriptorEntries::shareLocked(table, fd, copy);
    SpinLock::unlock(&table->entriesLock, t);
    FileIdentityTable::copyEntry(&identityTable, fd, copy);
    return copy;
}

SyscallReturn SyscallHandler::dup2(ThreadContext* t, bool* isError)
{
    return duplicateOnto(t, isError, int(argument(t, 1)), int(argument(t, 2)), 0);
}

SyscallReturn SyscallHandler::dup3(ThreadContext* t, bool* isError)
{
    const int oldFd = int(argument(t, 1));
    const int newFd = int(argument(t, 2));
    const uint32_t flags = argument(t, 3);
    // As Linux: only O_CLOEXEC, and never onto itself.
    if ((flags & ~kCloseOnExec) != 0 || oldFd == newFd)
        return fail(isError, EINVAL);
    return duplicateOnto(t, isError, oldFd, newFd, int(flags));
}
