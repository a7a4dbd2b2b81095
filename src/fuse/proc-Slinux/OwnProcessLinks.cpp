// The own process's /proc links as host paths inside the world.
#include "fuse/proc-Slinux/OwnProcessLinks.h"
#include "fuse/proc-Slinux/ProcEmulation.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/common/BaseFuse.h"

#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace ownProcessLinks {

namespace {

// Turns the root, cwd, exe and fd/<n> links of the subject's own process into host paths inside
// the world, and into the text that readlink shows. resolve picks a starting point by the entry's
// index and sends names behind the link through walk, the jail's own path resolution; readLinkText
// builds on it and drops the world root from the result. Descriptor links come from the subject's
// descriptor table, read under entriesLock. resolve reports a positive errno, readLinkText a
// negative one.
const char* skipSlashes(const char* text)
{
    while (*text == '/')
        ++text;
    return text;
}

// Copies whole or not at all: a text of 5 characters needs a size of 6 for its terminator, else
// ENAMETOOLONG and out is untouched.
int copyBounded(char* out, size_t size, const char* text)
{
    size_t length = strlen(text);
    if (length + 1 > size)
        return ENAMETOOLONG;
    memcpy(out, text, length + 1);
    return 0;
}

// The subject's view of a jailed host path: the world root dropped ("/" when nothing is left);
// a path outside the world stays as it is.
const char* subjectViewOf(const char* hostPath)
{
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    if (rootLength == 0 || !BaseFuse::isPathInSubjectWorld(hostPath, BaseFuse::WORLD_ROOT))
        return hostPath;
    // With a root of "/w", "/w/tmp" becomes "/tmp", and "/w" leaves an empty text that is shown as
    // "/".
    const char* view = hostPath + rootLength;
    return *view ? view : "/";
}

int programHostPath(char* out, size_t size)
{
    const char* program = theFuse ? theFuse->getProgramPath() : nullptr;
    if (!program)
        return ENOENT;
    // A program path that already lies in the world is used as it is; another gets the world root
    // put in front, so "bin/x" under "/w" becomes "/w/bin/x".
    if (BaseFuse::isPathInSubjectWorld(program, BaseFuse::WORLD_ROOT))
        return copyBounded(out, size, program);
    int written = snprintf(out, size, "%s/%s", BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT),
                           program);
    // snprintf returns the length it wanted, so a result equal to size already means that the text
    // was cut.
    return written < 0 || size_t(written) >= size ? ENAMETOOLONG : 0;
}

// A subject path (absolute, or relative to the working directory) walked by the jail.
int walk(const char* subjectPath, bool followLast, char* out, size_t size)
{
    return BaseFuse::canonicalisePath(subjectPath, out, size,
                                      followLast ? BaseFuse::RESOLVE_ALL_LINKS
                                                 : BaseFuse::RESOLVE_ALL_BUT_LAST);
}

} // namespace

bool isLinkEntry(int index)
{
    // fd itself is a directory but counts here too; callers tell it from fd/<n> with hasRest.
    return index == PROC_SELF_CWD || index == PROC_SELF_EXE || index == PROC_SELF_FD ||
           index == PROC_SELF_ROOT;
}

bool hasRest(const char* rest)
{
    return rest && *skipSlashes(rest) != '\0';
}

int descriptorNumber(const char* rest, const char** below)
{
    const char* digits = skipSlashes(rest);
    // A slash must come before the number: "/7/x" gives 7 with below at "/x", while "7" and "/7x"
    // give -1. On -1 below is not set.
    if (digits == rest || *digits < '0' || *digits > '9')
        return -1;
    long fd = 0;
    const char* end = digits;
    while (*end >= '0' && *end <= '9' && fd < 0x7fffffff)
        fd = fd * 10 + (*end++ - '0');
    if (*end != '\0' && *end != '/')
        return -1;
    *below = end;
    return int(fd);
}

namespace {

// The listener serving another process's request takes the table's lock as itself: a lock
// count belongs to the thread that runs.
ThreadContext* lockingThread(ThreadContext* owner)
{
    return ProcEmulation::isServingRequest() ? ProcEmulation::currentThread() : owner;
}

} // namespace

bool subjectHasDescriptor(ThreadContext* thread, int fd)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    // Only a missing thread gets yes; a thread without a table has no descriptors.
    if (!table)
        return thread == nullptr;
    ThreadContext* locker = lockingThread(thread);
    SpinLock::lock(&table->entriesLock, locker);
    bool present = fd >= 0 && uint32_t(fd) < table->capacity && table->entries[fd] != nullptr;
    SpinLock::unlock(&table->entriesLock, locker);
    return present;
}

bool descriptorPath(ThreadContext* thread, int fd, char* out, size_t size)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    if (!table)
        return false;
    bool found = false;
    ThreadContext* locker = lockingThread(thread);
    SpinLock::lock(&table->entriesLock, locker);
    if (fd >= 0 && uint32_t(fd) < table->capacity && table->entries[fd]) {
        FileDescriptorEntry* entry = table->entries[fd];
        // A path that is not fixed is fetched afresh, so a renamed file shows its present name.
        // This rewrites the entry, which is one reason the lock is held.
        if (!entry->pathFixed)
            getDescriptorPath(fd, &entry->hostPath);
        // A kernel object ("pipe:[5]") is recorded behind the world root without a slash: it
        // has no path.
        const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
        size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
        const char* path = entry->hostPath;
        // With a root of "/w", "/wpipe:[5]" has a 'p' where a path would have a slash or its end,
        // so it is an object.
        bool object = path && rootLength > 0 && strncmp(path, root, rootLength) == 0 &&
                      path[rootLength] != '/' && path[rootLength] != '\0';
        // Copied while the lock is held, because the entry's string may change afterwards. A path
        // too long for out counts as none.
        if (path && !object && path[0] == '/' && strlen(path) < size) {
            strcpy(out, entry->hostPath);
            found = true;
        }
    }
    SpinLock::unlock(&table->entriesLock, locker);
    return found;
}

int resolve(ThreadContext* thread, int index, const char* rest, bool followLast, char* out,
            size_t size)
{
    char subjectPath[BaseFuse::kPathBufferSize + 8];
    switch (index) {
    case PROC_SELF_EXE:
        // exe names a file, so anything below it is ENOTDIR.
        return hasRest(rest) ? ENOTDIR : programHostPath(out, size);
    case PROC_SELF_ROOT:
        // The link leads to the current root, not the world root. With a rest, the leading slash
        // makes it an absolute subject path for walk.
        if (!hasRest(rest))
            return copyBounded(out, size, BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT));
        return walk(rest, followLast, out, size);
    case PROC_SELF_CWD:
        if (!hasRest(rest)) {
            int error = walk(".", true, out, size);
            size_t length = strlen(out);
            // Trailing slashes are cut from the working directory, but a lone "/" stays.
            while (error == 0 && length > 1 && out[length - 1] == '/')
                out[--length] = '\0';
            return error;
        }
        // The "./" in front keeps the rest relative to the working directory: "/a" becomes "./a".
        if (snprintf(subjectPath, sizeof subjectPath, "./%s", skipSlashes(rest)) >=
            int(BaseFuse::kPathBufferSize))
            return ENAMETOOLONG;
        return walk(subjectPath, followLast, out, size);
    case PROC_SELF_FD: {
        const char* below = nullptr;
        int fd = descriptorNumber(rest, &below);
        if (fd < 0 || !subjectHasDescriptor(thread, fd))
            return ENOENT;
        char recorded[BaseFuse::kPathBufferSize];
        bool known = descriptorPath(thread, fd, recorded, sizeof recorded);
        if (!hasRest(below)) {
            if (known)
                return copyBounded(out, size, recorded);
            // An object without a path (pipe, socket): the host's link to it.
            return snprintf(out, size, "/proc/self/fd/%d", fd) < int(size) ? 0 : ENAMETOOLONG;
        }
        // A pipe or socket is no directory, so nothing can lie below it.
        if (!known)
            return ENOTDIR;
        // Below the descriptor's directory, walked from its subject path.
        if (snprintf(subjectPath, sizeof subjectPath, "%s/%s", subjectViewOf(recorded),
                     skipSlashes(below)) >= int(BaseFuse::kPathBufferSize))
            return ENAMETOOLONG;
        return walk(subjectPath, followLast, out, size);
    }
    default:
        return EINVAL;
    }
}

long readLinkText(ThreadContext* thread, int index, const char* procPath, const char* rest,
                  char* out, size_t size)
{
    char target[BaseFuse::kPathBufferSize];
    const char* text = nullptr;
    const char* below = nullptr;
    if (index == PROC_SELF_ROOT && !hasRest(rest)) {
        text = "/";
    } else if (index == PROC_SELF_FD && !hasRest(rest)) {
        return -EINVAL;  // the fd directory
    } else if (index == PROC_SELF_FD && descriptorNumber(rest, &below) >= 0 && !hasRest(below)) {
        int fd = descriptorNumber(rest, &below);
        if (!subjectHasDescriptor(thread, fd))
            return -ENOENT;
        if (descriptorPath(thread, fd, target, sizeof target)) {
            text = subjectViewOf(target);
        } else {
            char hostLink[64];
            snprintf(hostLink, sizeof hostLink, "/proc/self/fd/%d", fd);
            // readlink writes no terminator, so one byte of the buffer is held back for it. A text
            // such as "pipe:[5]" lies outside the world and passes subjectViewOf unchanged.
            ssize_t length = readlink(hostLink, target, sizeof target - 1);
            if (length < 0)
                return -errno;
            target[length] = '\0';
            text = subjectViewOf(target);
        }
    } else if (!hasRest(rest) || index == PROC_SELF_EXE) {
        int error = resolve(thread, index, rest, true, target, sizeof target);
        if (error)
            return -error;
        text = subjectViewOf(target);
    } else {
        // Something below a link: the file there, which is a link or not.
        int error = resolve(thread, index, rest, false, target, sizeof target);
        if (error)
            return -error;
        bool failed = false;
        // On failure readHostLink returns the errno as its length, hence the change of sign.
        int length = ProcEmulation::readHostLink(&failed, target, out, size);
        return failed ? -length : length;
    }
    (void)procPath;
    size_t length = strlen(text);
    // As with readlink, a text that is too long is cut without an error: 10 characters into a size
    // of 4 give 4.
    if (length > size)
        length = size;
    memcpy(out, text, length);
    return long(length);
}

} // namespace ownProcessLinks
