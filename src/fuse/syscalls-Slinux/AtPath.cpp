// *at path arguments.
#include "fuse/syscalls-Slinux/AtPath.h"

#include "fuse/Slinux/FileManagementHelpers.h"

#include "errorManager/tamber/ErrorCatalogue.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Brings one subject path into the jailed world and keeps it ready for the host call. A resolve
// fills jailed and the owned copy, followEscapeSymlink may then rewrite jailed alone, and pin
// takes jailed when it is absolute and copy otherwise, so a resolve has to come first.
// createdNameEndsInSlash runs the same steps on a path object of its own. Errors come back as
// positive errno values, with 0 for success.
int AtPath::resolve(ThreadContext* t, int dirfd, bool followLastLink, const char* text)
{
    free(copy);
    copy = nullptr;
    int result = buildPathRelativeToDirfd(t, dirfd, text ? text : subject.text(), jailed, &copy,
                                          followLastLink);
    return result < 0 ? -result : 0;
}

int AtPath::resolveName(ThreadContext* t, int dirfd)
{
    mustBeDirectory = false;
    const char* text = subject.text();
    size_t length = strlen(text);
    size_t trimmed = length;
    // The stop at one character keeps "/" whole, while "dir/link//" is cut to "dir/link" and its
    // last link is left unwalked.
    while (trimmed > 1 && text[trimmed - 1] == '/')
        trimmed--;
    if (trimmed == length)
        return resolve(t, dirfd, false);
    char name[BaseFuse::kSubjectPathMax];
    memcpy(name, text, trimmed);
    name[trimmed] = '\0';
    int error = resolve(t, dirfd, false, name);
    mustBeDirectory = error == 0;
    return error;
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
    if (!mustBeDirectory)
        return pinned.pin(full, last);
    // The pin of a name with a trailing slash fails unless a directory stands there.
    char withSlash[BaseFuse::kPathBufferSize + 1];
    // The buffer is one byte longer than a path buffer to hold the added slash; a text that still
    // does not fit is refused, not cut short.
    int length = snprintf(withSlash, sizeof withSlash, "%s/", full);
    if (length < 0 || size_t(length) >= sizeof withSlash)
        return ENAMETOOLONG;
    return pinned.pin(withSlash, last);
}

void AtPath::checkCopyLength(const char* signature) const
{
    if (copy != nullptr && strlen(copy) >= BaseFuse::kPathBufferSize)
        reportPathTooLong(ReportState{"src/fuse/syscalls-Slinux/AtSyscalls", signature, 0}, copy);
}

int createdNameEndsInSlash(ThreadContext* t, int dirfd, const char* text)
{
    size_t length = strlen(text);
    if (length == 0 || text[length - 1] != '/')
        return 0;
    while (length > 1 && text[length - 1] == '/')
        length--;
    if (length == 1 && text[0] == '/')
        return EISDIR;
    char name[BaseFuse::kSubjectPathMax];
    memcpy(name, text, length);
    name[length] = '\0';
    // The directories above are looked at through the pin: a file among them is ENOTDIR.
    AtPath parent;
    int error = parent.resolve(t, dirfd, false, name);
    if (error == 0)
        error = parent.pin(PinnedHostPath::KEEP_LAST);
    // A parent that was found and pinned still gives EISDIR, so a name ending in a slash never
    // returns 0 here.
    return error != 0 ? error : EISDIR;
}
