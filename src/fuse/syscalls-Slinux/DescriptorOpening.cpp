// Host opens of jailed paths and the open-flag translation.
#include "fuse/syscalls-Slinux/DescriptorOpening.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RunningImageFiles.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"

#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

struct FlagRule {
    uint32_t subject;
    uint32_t host;
};

// The x86 and 64-bit PowerPC open flags agree on the access mode and on O_CREAT to FASYNC.
constexpr uint32_t kSharedFlags = 03 | 0100 | 0200 | 0400 | 01000 | 02000 | 04000 | 010000 |
                                  020000;
constexpr uint32_t kCloseOnExecFlag = 02000000;
const FlagRule kMovedFlags[] = {
    {040000, 0400000},      // O_DIRECT
    {0100000, 0200000},     // O_LARGEFILE
    {0200000, 040000},      // O_DIRECTORY
    {0400000, 0100000},     // O_NOFOLLOW
    {01000000, 01000000},   // O_NOATIME
    {02000000, 02000000},   // O_CLOEXEC: glibc opens almost everything close-on-exec
    {04000000, 04000000},   // __O_SYNC
    {010000000, 010000000}, // O_PATH: with O_NOFOLLOW a symbolic link itself is opened
    {020000000, 020000000}, // __O_TMPFILE
};

} // namespace

int hostOpenFlags(uint32_t subjectFlags)
{
    uint32_t host = subjectFlags & kSharedFlags;
    for (const FlagRule& rule : kMovedFlags) {
        if (subjectFlags & rule.subject)
            host |= rule.host;
    }
    return int(host);
}

uint32_t subjectOpenFlags(uint32_t hostFlags)
{
    uint32_t subject = hostFlags & kSharedFlags;
    for (const FlagRule& rule : kMovedFlags) {
        // The host never reports close-on-exec among the status flags; nor does i386.
        if (rule.subject != kCloseOnExecFlag && (hostFlags & rule.host))
            subject |= rule.subject;
    }
    return subject;
}

SyscallReturn keepOpenedInTable(ThreadContext* t, bool* isError, SyscallReturn fd)
{
    const FileDescriptorTable* table = t != nullptr ? t->descriptorTable : nullptr;
    if (*isError || table == nullptr || descriptorEntries::isInTable(table, int(fd)))
        return fd;
    bool ignored = false;
    rawHostSyscall(&ignored, SYS_close, uint64_t(fd));
    *isError = true;
    return EMFILE;
}

SyscallReturn openJailedPath(ThreadContext* t, bool* isError, int dirfd, const char* jailedPath,
                             const char* recordedPath, int hostFlags, int mode, bool classify)
{
    // The host opens the pinned path: a link that appeared at the last component since the
    // walk is refused rather than followed out of the world.
    PinnedHostPath pin(jailedPath[0] == '/' ? jailedPath : recordedPath,
                       PinnedHostPath::forOpenFlags(hostFlags));
    if (pin.error() != 0) {
        *isError = true;
        return SyscallReturn(pin.error());
    }
    const int flags = pin.openFlags(hostFlags);
    if (int error = runningImageFiles::busyErrorForOpen(dirfd, pin.path(), flags)) {
        *isError = true;
        return SyscallReturn(error);
    }
    SyscallReturn fd = SyscallReturn(rawHostSyscall(
        isError, SYS_openat, uint64_t(int64_t(dirfd)), reinterpret_cast<uint64_t>(pin.path()),
        uint64_t(int64_t(flags)), uint64_t(int64_t(mode))));
    if (*isError)
        return fd;
    uint64_t magic = 0;
    int32_t type = classify ? getFileDescriptorType(fd, &magic) : 0;
    char path[BaseFuse::kPathBufferSize];
    size_t length = strlen(recordedPath);
    if (length >= sizeof path) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Unable to remove trailing slashes");
        length = sizeof path - 1;  // not reached: the report ends the process
    }
    memcpy(path, recordedPath, length);
    path[length] = '\0';
    while (length > 1 && path[length - 1] == '/')
        path[--length] = '\0';
    descriptorEntries::record(t, fd, type, path, magic);
    FileIdentityTable::resetEntry(&identityTable, fd, 0);
    return fd;
}
