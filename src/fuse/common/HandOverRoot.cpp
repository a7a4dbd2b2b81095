// The current root that an exec hand-over file names, checked before the jail takes it.
#include "fuse/common/HandOverRoot.h"

#include "fuse/common/PathComparison.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDirectoryOnly = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotOrDotDot(const char* name, size_t length)
{
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Descends from `directory` through the components of `rest`; the descriptor of the last one,
// or -1. `directory` is consumed.
int descend(int directory, const char* rest)
{
    char name[256];
    while (directory >= 0) {
        while (*rest == '/') {
            rest++;
        }
        if (*rest == '\0') {
            return directory;
        }
        size_t length = strcspn(rest, "/");
        int next = -1;
        if (length < sizeof(name) && !isDotOrDotDot(rest, length)) {
            memcpy(name, rest, length);
            name[length] = '\0';
            // O_NOFOLLOW with O_DIRECTORY: a link in the last place fails with ENOTDIR.
            next = openat(directory, name, kDirectoryOnly);
        }
        close(directory);
        directory = next;
        rest += length;
    }
    return -1;
}

} // namespace

bool isAcceptableHandOverRoot(const char* root, const char* world, size_t worldLength)
{
    if (!pathHasComponentPrefix(root, world, worldLength)) {
        return false;
    }
    const char* rest = matchPathPrefix(root, world, worldLength);
    int top = open(worldLength != 0 ? world : "/", kDirectoryOnly & ~O_NOFOLLOW);
    int reached = descend(top, rest);
    if (reached < 0) {
        return false;
    }
    struct stat byDescent;
    struct stat byName;
    bool same = fstat(reached, &byDescent) == 0 && stat(root, &byName) == 0 &&
                S_ISDIR(byName.st_mode) && byDescent.st_dev == byName.st_dev &&
                byDescent.st_ino == byName.st_ino;
    close(reached);
    return same;
}
