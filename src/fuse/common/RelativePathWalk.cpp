// The walk of the *at calls: a path relative to a directory descriptor.
#include "fuse/common/BaseFuse.h"
#include "fuse/common/LookupPath.h"
#include "fuse/common/PathComparison.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/common/SubjectWorldRootRecord.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// The relative form may stand for the full one only when it still names, through the
// descriptor, the very object that the jailed full path names.
bool relativeFormMatches(int dirfd, const char* full, const char* relative)
{
    LookupPath lookup(full);
    struct stat byPath;
    struct stat byDescriptor;
    return relative[0] != '\0' && lookup.error() == 0 && stat(lookup.path(), &byPath) == 0 &&
           fstatat(dirfd, relative, &byDescriptor, 0) == 0 && byPath.st_dev == byDescriptor.st_dev &&
           byPath.st_ino == byDescriptor.st_ino;
}

} // namespace

int BaseFuse::resolveRelativeTargetPath(int dirfd, char* path, size_t size, char** fullPath,
                                        const char* base, CanonicaliseFlags flags, int linkCount)
{
    *fullPath = nullptr;
    RootReadGuard rootGuard;
    const SubjectWorldRootRecord* world = currentRootRecord(WORLD_ROOT);
    bool baseInWorld = pathHasComponentPrefix(base, world->text, world->length);
    size_t baseLength = strlen(base);
    size_t rootLength = baseInWorld ? 0 : world->length;
    size_t fullSize = rootLength + baseLength + kPathBufferSize;
    char* full = (char*)malloc(fullSize);
    if (!full) {
        return ENOMEM;
    }
    memcpy(full, world->text, rootLength);
    memcpy(full + rootLength, base, baseLength);
    size_t prefixLength = rootLength + baseLength;
    if (baseLength == 0 || base[baseLength - 1] != '/') {
        full[prefixLength++] = '/';
    }
    size_t pathLength = strlen(path);
    if (prefixLength + pathLength + 1 > fullSize) {
        free(full);
        return ENAMETOOLONG;
    }
    memcpy(full + prefixLength, path, pathLength + 1);

    // A recorded path inside the world was jailed when it was recorded; one outside it is
    // walked from the world root like any other path.
    char prefix[kPathBufferSize * 2 + 2];
    size_t keptPrefix = prefixLength < sizeof(prefix) - 1 ? prefixLength : 0;
    memcpy(prefix, full, keptPrefix);
    prefix[keptPrefix] = '\0';
    char* start = baseInWorld ? full + prefixLength : full + world->length;

    int error = resolveTargetPath(full, fullSize, flags, start, linkCount);
    if (error) {
        free(full);
        return error;
    }
    size_t collapsedPrefix = collapseSlashRuns(prefix);
    const char* relative = nullptr;
    if (keptPrefix != 0 && strncmp(full, prefix, collapsedPrefix) == 0) {
        relative = full + collapsedPrefix;
    }
    if (relative && strlen(relative) < size && relativeFormMatches(dirfd, full, relative)) {
        memmove(path, relative, strlen(relative) + 1);
    } else {
        size_t fullLength = strlen(full);
        if (fullLength >= size || fullLength >= kPathBufferSize) {
            // The subject gets the kernel's answer for a path too long instead of an end.
            free(full);
            return ENAMETOOLONG;
        }
        memcpy(path, full, fullLength + 1);
    }
    *fullPath = full;
    return 0;
}
