// *at path arguments.
#include "fuse/syscalls-Slinux/AtPath.h"

#include "fuse/Slinux/FileManagementHelpers.h"

#include "errorManager/tamber/ErrorCatalogue.h"

#include <string.h>

int AtPath::resolve(ThreadContext* t, int dirfd, bool followLastLink, const char* text)
{
    free(copy);
    copy = nullptr;
    int result = buildPathRelativeToDirfd(t, dirfd, text ? text : subject.text(), jailed, &copy,
                                          followLastLink);
    return result < 0 ? -result : 0;
}

void AtPath::followEscapeSymlink(ThreadContext* t)
{
    // A relative jailed form is judged by its full copy.
    const char* probe = jailed[0] == '/' ? jailed : copy;
    char target[BaseFuse::kPathBufferSize];
    if (probe != nullptr && readEscapeSymlink(t, probe, target, sizeof target, nullptr) > 0)
        memcpy(jailed, target, strlen(target) + 1);
}

int AtPath::pin(PinnedHostPath::LastComponent last)
{
    const char* full = jailed[0] == '/' || copy == nullptr ? jailed : copy;
    return pinned.pin(full, last);
}

void AtPath::checkCopyLength(const char* signature) const
{
    if (copy != nullptr && strlen(copy) >= BaseFuse::kPathBufferSize)
        reportPathTooLong(ReportState{"src/fuse/syscalls-Slinux/AtSyscalls", signature, 0}, copy);
}
