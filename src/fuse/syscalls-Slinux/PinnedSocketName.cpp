// Pinned local socket names.
#include "fuse/syscalls-Slinux/PinnedSocketName.h"

#include "fuse/syscalls-Slinux/BoundSocketNames.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t kPathStart = 2;
constexpr uint32_t kRoom = kSockaddrCapacity - kPathStart;
// sun_path: the host takes at most this many bytes of a name.
constexpr size_t kUnixPathSize = 108;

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
    if (int error = pinned.pin(path, PinnedHostPath::KEEP_LAST))
        return error;
    if (pinned.descriptor() < 0)
        return 0;
    // The host keeps this text as the name: the shortest form that names the parent.
    int length = snprintf(bound, sizeof bound, "%s%d/%s", boundSocketNames::kPinnedPrefix,
                          pinned.descriptor(), pinned.lastName());
    if (length < 0 || size_t(length) >= sizeof bound)
        return ENAMETOOLONG;
    return replace(host, hostLength, bound);
}

void PinnedSocketName::recordBound(int socketFd) const
{
    if (bound[0] != '\0')
        boundSocketNames::record(socketFd, bound, original);
}
