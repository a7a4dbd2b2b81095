// Linux opens fd/<n> as the descriptor's own file, whatever its name now. A file the world's
// paths cannot reach is opened the same way, through the host's link to the descriptor, with
// two limits that keep the jail: never more access than the descriptor holds (a program handed
// a host file to read must not gain a way to write it), and never a directory (a descriptor of
// one outside the world would anchor relative walks there).
#include "fuse/proc-Slinux/HeldFileReopening.h"

#include "fuse/common/BaseFuse.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace heldFileReopening {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the recorded path still names the held file inside the world.
bool pathReachesHeldFile(const char* recorded, const struct stat& held)
{
    if (!recorded || !BaseFuse::isPathInSubjectWorld(recorded, BaseFuse::WORLD_ROOT))
        return false;
    struct stat named;
    return stat(recorded, &named) == 0 && sameFile(named, held);
}

bool accessWithin(int heldFlags, int flags)
{
    if (flags & O_PATH)
        return true;
    int heldAccess = heldFlags & O_ACCMODE;
    bool heldPathOnly = (heldFlags & O_PATH) != 0;
    bool canRead = !heldPathOnly && (heldAccess == O_RDONLY || heldAccess == O_RDWR);
    bool canWrite = !heldPathOnly && (heldAccess == O_WRONLY || heldAccess == O_RDWR);
    int access = flags & O_ACCMODE;
    bool wantsRead = access == O_RDONLY || access == O_RDWR;
    bool wantsWrite = access == O_WRONLY || access == O_RDWR || (flags & O_TRUNC) != 0;
    return (!wantsRead || canRead) && (!wantsWrite || canWrite);
}

} // namespace

bool reopen(int fd, const char* recorded, int flags, int mode, uint64_t* result, bool* failed)
{
    *failed = false;
    struct stat held;
    if (fd < 0 || fstat(fd, &held) != 0)
        return false;
    if (S_ISDIR(held.st_mode) || S_ISFIFO(held.st_mode) || S_ISSOCK(held.st_mode))
        return false;
    if (pathReachesHeldFile(recorded, held))
        return false;
    int heldFlags = fcntl(fd, F_GETFL);
    if (heldFlags < 0 || !accessWithin(heldFlags, flags)) {
        *failed = true;
        *result = heldFlags < 0 ? uint64_t(EBADF) : uint64_t(EACCES);
        return true;
    }
    char link[40];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    int opened = open(link, flags, mode);
    if (opened < 0) {
        *failed = true;
        *result = uint64_t(errno);
        return true;
    }
    // The link may have been pointed at a directory meanwhile (dup2 from another thread).
    struct stat got;
    if (fstat(opened, &got) != 0 || !sameFile(got, held)) {
        close(opened);
        *failed = true;
        *result = uint64_t(ENOENT);
        return true;
    }
    *result = uint64_t(opened);
    return true;
}

} // namespace heldFileReopening
