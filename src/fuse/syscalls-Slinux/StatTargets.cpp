// Host stat records of subject paths and descriptors.
#include "fuse/syscalls-Slinux/StatTargets.h"

#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"

#include "platform/HostSyscall.h"

#include <stdio.h>
#include <sys/syscall.h>

namespace {

// Obtains the host's stat record for a subject path or descriptor. A path is first resolved into a
// local buffer; if a special-file method is registered for the result, that method gives the whole
// answer, otherwise the path is pinned and the raw host call fills the record. Corrections follow
// only a successful host call, since they read the mode and counts it filled in. Resolution errors
// arrive negative and are negated, while pin errors are returned unchanged.
uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

} // namespace

void correctDirectoryLinkCount(const char* hostPath, TargetStat64* st)
{
    // Anything but a directory keeps the host's link count.
    if (S_ISDIR(st->st_mode))
        st->st_nlink = correctLinkCountForEscapedSubdirs(hostPath, st->st_nlink);
}

SyscallReturn statTarget(ThreadContext* t, bool* isError, const char* subjectPath,
                         TargetStat64* st)
{
    char jailed[BaseFuse::kPathBufferSize];
    int result = resolveSubjectPath(t, subjectPath, jailed, true);
    if (result < 0) {
        *isError = true;
        // For example, -2 from the resolver is returned as 2 (ENOENT) with the flag set.
        return -result;
    }
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_STAT64, jailed))
        return asFileOperation<FILE_STAT64>(method)(t, isError, jailed, st);
    PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0) {
        *isError = true;
        return pin.error();
    }
    // The host call uses the pinned path, while the correction below uses the resolved one.
    SyscallReturn answer =
        SyscallReturn(rawHostSyscall(isError, SYS_stat, word(pin.path()), word(st)));
    if (!*isError)
        correctDirectoryLinkCount(jailed, st);
    return answer;
}

SyscallReturn lstatTarget(ThreadContext* t, bool* isError, const char* subjectPath,
                          TargetStat64* st)
{
    char jailed[BaseFuse::kPathBufferSize];
    // With false here and KEEP_LAST below, a final symlink is described itself instead of its
    // target.
    int result = resolveSubjectPath(t, subjectPath, jailed, false);
    if (result < 0) {
        *isError = true;
        return -result;
    }
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_LSTAT64, jailed))
        return asFileOperation<FILE_LSTAT64>(method)(t, isError, jailed, st);
    // An escape symlink stands for the host object it names.
    readEscapeSymlink(t, jailed, jailed, sizeof jailed, nullptr);
    // Pinning must come after the escape symlink has been replaced in `jailed`, or the pin would
    // hold the link instead of the object it names.
    PinnedHostPath pin(jailed, PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0) {
        *isError = true;
        return pin.error();
    }
    SyscallReturn answer =
        SyscallReturn(rawHostSyscall(isError, SYS_lstat, word(pin.path()), word(st)));
    if (!*isError) {
        // The mode goes along with the path so that the adjustment can depend on the file type; it
        // is valid only after the host call succeeded.
        st->st_size += getSymlinkLengthAdjustment(jailed, st->st_mode);
        correctDirectoryLinkCount(jailed, st);
    }
    return answer;
}

SyscallReturn fstatTarget(ThreadContext* t, bool* isError, int fd, TargetStat64* st)
{
    if (SpecialFileMethod method = getSpecialFileMethodForDescriptor(t, FILE_FSTAT64, fd))
        return asFileOperation<FILE_FSTAT64>(method)(t, isError, fd, st);
    SyscallReturn answer =
        SyscallReturn(rawHostSyscall(isError, SYS_fstat, uint64_t(int64_t(fd)), word(st)));
    if (!*isError && S_ISDIR(st->st_mode)) {
        // The fixed text has 14 characters and an int at most 11, so 64 bytes are ample.
        char link[64];
        // The link count helper needs a path, and this one leads to the open directory without
        // knowing its name.
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        correctDirectoryLinkCount(link, st);
    }
    return answer;
}
