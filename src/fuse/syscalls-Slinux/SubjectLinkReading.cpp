// Link texts as the subject sees them.
#include "fuse/syscalls-Slinux/SubjectLinkReading.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/syscalls-Slinux/SubjectRootView.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// readlinkat(dirfd, hostName) on the host, the text delivered as the subject sees it.
SyscallReturn deliverLinkText(ThreadContext* t, bool* isError, int dirfd, const char* hostName,
                              uint32_t buffer, uint32_t size)
{
    RootReadGuard rootGuard;
    // The current root is never shorter than the world root it lies in: room for either.
    const size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::CURRENT_ROOT);
    const size_t asked = size + rootLength;
    char* scratch = allocateMemory<char>(uint32_t(asked + 1));
    if (scratch == nullptr) {
        *isError = true;
        return ENOMEM;
    }
    SyscallReturn length = SyscallReturn(rawHostSyscall(
        isError, SYS_readlinkat, uint64_t(int64_t(dirfd)), reinterpret_cast<uint64_t>(hostName),
        reinterpret_cast<uint64_t>(scratch), asked));
    if (*isError) {
        free(scratch);
        return length;
    }
    scratch[length] = '\0';
    // symlink stored absolute texts behind the current root: a chrooted subject reads its own
    // "/usr/lib", not the world path of its root.
    size_t viewLength = 0;
    const char* text = subjectViewOfHostPath(scratch, &viewLength);
    uint32_t count = uint32_t(viewLength);
    if (count > size)
        count = size;
    if (!theFuse->validateSubjectRange(t, buffer, count, false, true)) {
        free(scratch);
        *isError = true;
        return EFAULT;
    }
    copyTargetToSubject(text, buffer, count);
    free(scratch);
    return SyscallReturn(count);
}

} // namespace

SyscallReturn readLinkForSubject(ThreadContext* t, bool* isError, int dirfd, char* jailedPath,
                                 uint32_t buffer, uint32_t size)
{
    if (jailedPath[0] == '/')
        readEscapeSymlink(t, jailedPath, jailedPath, BaseFuse::kPathBufferSize, nullptr);
    PinnedHostPath pin(jailedPath, PinnedHostPath::KEEP_LAST);
    if (pin.error() != 0) {
        *isError = true;
        return SyscallReturn(pin.error());
    }
    return deliverLinkText(t, isError, dirfd, pin.path(), buffer, size);
}

SyscallReturn readDescriptorLinkForSubject(ThreadContext* t, bool* isError, int fd,
                                           uint32_t buffer, uint32_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *isError = true;
        return SyscallReturn(errno);
    }
    // Only a link of the world itself: a descriptor of anything else names no link here.
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char hostPath[BaseFuse::kPathBufferSize];
    ssize_t length = S_ISLNK(st.st_mode) ? readlink(link, hostPath, sizeof hostPath - 1) : -1;
    if (length >= 0)
        hostPath[length] = '\0';
    if (length < 0 || !BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT)) {
        *isError = true;
        return ENOENT;
    }
    // The descriptor's own link: the host reads its text and follows nothing.
    return deliverLinkText(t, isError, fd, "", buffer, size);
}
