// The host path of a local socket. A socket path is a subject path: it is mapped into the
// subject world like any file name, so a subject can neither bind nor connect outside it.
#include "fuse/syscalls-Slinux/SocketAddresses.h"
#include "fuse/syscalls-Slinux/SocketUnixNames.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/common/BaseFuse.h"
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
    // An abstract name is no file: it is placed under the world's root as an absolute path,
    // relative or not, so that processes in different directories meet, and no link of the
    // file tree changes it.
    if (nameLength >= kNameLimit) {
        *isError = true;
        return ENAMETOOLONG;
    }
    char absolute[kNameLimit + 1];
    uint32_t used = 0;
    if (nameLength > 0 && name[0] != '/')
        absolute[used++] = '/';
    for (uint32_t i = 0; i < nameLength && name[i] != '\0'; ++i)
        absolute[used++] = name[i];
    absolute[used] = '\0';
    if (used >= kNameLimit) {
        *isError = true;
        return ENAMETOOLONG;
    }
    return mapName(isError, absolute, out, used, outSize, BaseFuse::RESOLVE_NO_LINKS);
}
