// Pinned local socket names.
#include "fuse/syscalls-Slinux/PinnedSocketName.h"

#include "fuse/syscalls-Slinux/BoundSocketNames.h"

#include "fuse/common/BaseFuse.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t kPathStart = 2;
constexpr uint32_t kRoom = kSockaddrCapacity - kPathStart;
// sun_path: the host takes at most this many bytes of a name.
constexpr size_t kUnixPathSize = 108;

// A single name that only fitted the record as the program gave it (relative to the working
// directory: the world root in front made it too long) is pinned as the world path it stands
// for. Handed to the host as it is, a link put in its place after the walk would be followed
// out of the world, or another thread's chdir would move it.
const char* absoluteForm(const char* path, char* out, size_t size)
{
    if (path[0] == '/')
        return path;
    char* start = nullptr;
    return BaseFuse::buildCwdRelativePath(path, out, size, &start) == 0 ? out : nullptr;
}

} // namespace

const char* PinnedSocketName::hostPathOf(const CommonSockaddr* host, uint32_t hostLength)
{
    uint16_t family;
    memcpy(&family, host->bytes, sizeof family);
    if (family != AF_UNIX || hostLength <= kPathStart || host->bytes[kPathStart] == 0)
        return nullptr;
    uint32_t length = hostLength - kPathStart < kRoom ? hostLength - kPathStart : kRoom;
    memcpy(original, host->bytes + kPathStart, length);
    original[length] = '\0';
    return original;
}

int PinnedSocketName::replace(CommonSockaddr* host, uint32_t* hostLength, const char* text)
{
    const size_t length = strlen(text);
    if (length >= kUnixPathSize)
        return ENAMETOOLONG;
    memset(host->bytes + kPathStart, 0, kRoom);
    memcpy(host->bytes + kPathStart, text, length);
    *hostLength = uint32_t(kPathStart + length + 1);
    return 0;
}

int PinnedSocketName::pin(CommonSockaddr* host, uint32_t* hostLength)
{
    const char* path = hostPathOf(host, *hostLength);
    if (path == nullptr)
        return 0;
    char absolute[BaseFuse::kPathBufferSize];
    path = absoluteForm(path, absolute, sizeof absolute);
    if (path == nullptr)
        return ENAMETOOLONG;
    if (int error = pinned.pin(path, PinnedHostPath::FOLLOW_LAST))
        return error;
    if (pinned.descriptor() < 0)
        return 0;
    return replace(host, hostLength, pinned.path());
}

int PinnedSocketName::pinForBind(CommonSockaddr* host, uint32_t* hostLength)
{
    const char* path = hostPathOf(host, *hostLength);
    if (path == nullptr)
        return 0;
    const bool relative = path[0] != '/';
    char absolute[BaseFuse::kPathBufferSize];
    const char* full = absoluteForm(path, absolute, sizeof absolute);
    if (full == nullptr)
        return ENAMETOOLONG;
    if (int error = pinned.pin(full, PinnedHostPath::KEEP_LAST))
        return error;
    if (pinned.descriptor() < 0)
        return 0;
    // The host keeps this text as the name: the shortest form that names the parent.
    int length = snprintf(bound, sizeof bound, "%s%d/%s", boundSocketNames::kPinnedPrefix,
                          pinned.descriptor(), pinned.lastName());
    if (length >= 0 && size_t(length) < kUnixPathSize)
        return replace(host, hostLength, bound);
    bound[0] = '\0';
    // A long single name that no pinned form holds keeps the program's own form: bind never
    // follows a link in the last place, so only the directory matters, and that is the
    // working directory the name was checked in.
    return relative ? 0 : ENAMETOOLONG;
}

void PinnedSocketName::recordBound(int socketFd) const
{
    if (bound[0] != '\0')
        boundSocketNames::record(socketFd, bound, original);
}
