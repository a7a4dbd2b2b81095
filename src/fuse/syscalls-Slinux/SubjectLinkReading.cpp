// Link texts as the subject sees them.
#include "fuse/syscalls-Slinux/SubjectLinkReading.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PinnedHostPath.h"
#include "utility/PrivateDescriptors.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/syscalls-Slinux/SubjectRootView.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <fcntl.h>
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
    // A private copy is checked and read, so that a dup2 of another thread onto the number
    // cannot put another object there in between.
    uint32_t floor = privateDescriptors::floor();
    int copy = fd < 0 || (floor != 0 && uint32_t(fd) >= floor)
                   ? -1
                   : fcntl(fd, F_DUPFD_CLOEXEC, int(floor));
    if (copy < 0) {
        *isError = true;
        return EBADF;
    }
    // Only a link of the world itself: a descriptor of anything else names no link here.
    struct stat st;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", copy);
    char hostPath[BaseFuse::kPathBufferSize];
    ssize_t length = fstat(copy, &st) == 0 && S_ISLNK(st.st_mode)
                         ? readlink(link, hostPath, sizeof hostPath - 1)
                         : -1;
    if (length >= 0)
        hostPath[length] = '\0';
    if (length < 0 || !BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT)) {
        close(copy);
        *isError = true;
        return ENOENT;
    }
    // The descriptor's own link: the host reads its text and follows nothing.
    SyscallReturn result = deliverLinkText(t, isError, copy, "", buffer, size);
    close(copy);
    return result;
}
