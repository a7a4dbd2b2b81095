// The host path of a local socket. A socket path is a subject path: it is mapped into the
// subject world like any file name, so a subject can neither bind nor connect outside it.
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketUnixNames.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/RootReadGuard.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr uint32_t kNameLimit = 128;

// A mapped path too long for the address may still be reached by the subject's own name when
// that name is a single component and the host's working directory is the mapped path's
// directory: the kernel then resolves the name to exactly the mapped path.
bool nameReachesMappedPath(const char* name, const char* mapped)
{
    if (name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return false;
    const char* slash = strrchr(mapped, '/');
    if (slash == nullptr || strcmp(slash + 1, name) != 0)
        return false;
    char cwd[BaseFuse::kPathBufferSize];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    size_t directory = size_t(slash - mapped);
    return strlen(cwd) == directory && strncmp(cwd, mapped, directory) == 0;
}

int mapName(bool* isError, const char* path, char* out, uint32_t pathLength, uint32_t outSize,
            BaseFuse::CanonicaliseFlags flags)
{
    if (pathLength >= kNameLimit) {
        *isError = true;
        return ENAMETOOLONG;
    }
    char name[kNameLimit];
    uint32_t used = 0;
    while (used < pathLength && path[used] != '\0') {
        name[used] = path[used];
        ++used;
    }
    name[used] = '\0';
    char mapped[BaseFuse::kPathBufferSize];
    int error = BaseFuse::canonicalisePath(name, mapped, sizeof mapped, flags);
    if (error != 0) {
        *isError = true;
        return error;  // ENAMETOOLONG for a path whose links expand past the limit
    }
    DevLogFileDescriptor::redirectPath(mapped, sizeof mapped);
    size_t length = strlen(mapped);
    const char* chosen = mapped;
    if (length > outSize) {
        if (!nameReachesMappedPath(name, mapped)) {
            *isError = true;
            return ENAMETOOLONG;
        }
        chosen = name;
        length = strlen(name);
    }
    memcpy(out, chosen, length);
    if (length > 0 && length < outSize)
        out[length] = '\0';
    return int(length);
}

} // namespace

int getSafeUnixPath(bool* isError, const char* path, char* out, uint32_t pathLength,
                    uint32_t outSize)
{
    return mapName(isError, path, out, pathLength, outSize, BaseFuse::RESOLVE_ALL_LINKS);
}

int getSafeAbstractName(bool* isError, const char* name, char* out, uint32_t nameLength,
                        uint32_t outSize)
{
    // An abstract name is no file: its bytes (up to a 0 byte) are kept as they are, behind the
    // current root and one '/', so that every process of the world meets it whatever its
    // directory, no link changes it, and the subject's name is read back exactly
    // (subjectAbstractName): "x" and "/x" stay two names, as they are to Linux.
    uint32_t used = 0;
    while (used < nameLength && name[used] != '\0')
        ++used;
    if (used >= kNameLimit) {
        *isError = true;
        return ENAMETOOLONG;
    }
    RootReadGuard guard;
    const char* root = BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT);
    const size_t rootLength = BaseFuse::getSubjectWorldRootLength(BaseFuse::CURRENT_ROOT);
    const size_t length = rootLength + 1 + used;
    if (length > outSize) {
        *isError = true;
        return ENAMETOOLONG;
    }
    memcpy(out, root, rootLength);
    out[rootLength] = '/';
    memcpy(out + rootLength + 1, name, used);
    if (length < outSize)
        out[length] = '\0';
    return int(length);
}

size_t subjectAbstractName(const char* hostName, size_t length)
{
    RootReadGuard guard;
    const BaseFuse::SubjectWorldRootType roots[] = {BaseFuse::CURRENT_ROOT, BaseFuse::WORLD_ROOT};
    for (BaseFuse::SubjectWorldRootType type : roots) {
        const char* root = BaseFuse::getSubjectWorldRoot(type);
        const size_t rootLength = BaseFuse::getSubjectWorldRootLength(type);
        if (root != nullptr && rootLength != 0 && length > rootLength &&
            memcmp(hostName, root, rootLength) == 0 && hostName[rootLength] == '/')
            return rootLength + 1;
    }
    return 0;
}
