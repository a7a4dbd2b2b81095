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

namespace {

constexpr uint32_t kNameLimit = 128;

} // namespace

int mapUnixSocketPath(const char* name, char* out, size_t size, bool followLast)
{
    if (name[0] == '\0')
        return ENOENT;
    int error = BaseFuse::canonicalisePath(
        name, out, size,
        followLast ? BaseFuse::RESOLVE_ALL_LINKS : BaseFuse::RESOLVE_ALL_BUT_LAST);
    if (error != 0)
        return error;  // ENAMETOOLONG for a path whose links expand past the limit
    DevLogFileDescriptor::redirectPath(out, size);
    return 0;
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
