// The program and interpreter files that opens for writing and truncations must leave alone.
#include "fuse/common/RunningImageFiles.h"

#include <errno.h>
#include <fcntl.h>

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
};

// A program and its interpreter; a few more in case a loader maps another image at the start.
constexpr int kCapacity = 4;
Identity images[kCapacity];
int imageCount = 0;

} // namespace

void runningImageFiles::add(const struct stat& file)
{
    if (contains(file) || imageCount == kCapacity)
        return;
    images[imageCount++] = Identity{file.st_dev, file.st_ino};
}

bool runningImageFiles::contains(const struct stat& file)
{
    for (int i = 0; i < imageCount; ++i)
        if (images[i].device == file.st_dev && images[i].inode == file.st_ino)
            return true;
    return false;
}

int runningImageFiles::busyError(int dirfd, const char* path, bool follow)
{
    if (imageCount == 0)
        return 0;
    struct stat file;
    if (fstatat(dirfd, path, &file, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return S_ISREG(file.st_mode) && contains(file) ? ETXTBSY : 0;
}

namespace {

bool opensForChange(int hostFlags)
{
    // O_PATH opens neither read nor write, whatever the access bits say; access mode 3 reads
    // and writes nothing either (it is for ioctl alone).
    if ((hostFlags & O_PATH) != 0 || imageCount == 0)
        return false;
    const int access = hostFlags & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR || (hostFlags & O_TRUNC) != 0;
}

} // namespace

int runningImageFiles::busyErrorForOpen(int dirfd, const char* path, int hostFlags)
{
    if (!opensForChange(hostFlags))
        return 0;
    return busyError(dirfd, path, (hostFlags & O_NOFOLLOW) == 0);
}

int runningImageFiles::busyErrorForReopen(int fd, int hostFlags)
{
    struct stat file;
    if (!opensForChange(hostFlags) || fstat(fd, &file) != 0)
        return 0;
    return S_ISREG(file.st_mode) && contains(file) ? ETXTBSY : 0;
}
