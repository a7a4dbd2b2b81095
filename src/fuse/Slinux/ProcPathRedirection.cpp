// The /proc redirection of a jailed path, as far as the process environment needs it: a
// descriptor path of the own process names the host descriptor; anything else is unchanged.
#include "fuse/Slinux/ProcPathRedirection.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathComparison.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// "/proc/<self or own pid>/fd/<n>" with nothing behind n.
bool ownDescriptorPath(const char* subjectView, long* fd)
{
    const char* rest = matchPathPrefix(subjectView, "/proc/", 6);
    if (!rest) {
        return false;
    }
    if (strncmp(rest, "self/", 5) == 0) {
        rest += 5;
    } else {
        char* end;
        long pid = strtol(rest, &end, 10);
        if (end == rest || pid != (long)getpid() || *end != '/') {
            return false;
        }
        rest = end + 1;
    }
    if (strncmp(rest, "fd/", 3) != 0 || rest[3] < '0' || rest[3] > '9') {
        return false;
    }
    char* end;
    *fd = strtol(rest + 3, &end, 10);
    return *end == '\0' && *fd >= 0 && *fd < 0x7fffffff;
}

} // namespace

int ProcFileDescriptor::redirectPath(const char* jailedPath, char* out, size_t size, int* mode)
{
    size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::WORLD_ROOT);
    const char* view = BaseFuse::isPathInSubjectWorld(jailedPath, BaseFuse::WORLD_ROOT)
                           ? jailedPath + rootLength
                           : jailedPath;
    long fd;
    if (ownDescriptorPath(view, &fd)) {
        if ((size_t)snprintf(out, size, "/proc/self/fd/%ld", fd) >= size) {
            return ENAMETOOLONG;
        }
        *mode = 4;
        return 0;
    }
    if (strlen(jailedPath) >= size) {
        return ENAMETOOLONG;
    }
    strcpy(out, jailedPath);
    return 0;
}
