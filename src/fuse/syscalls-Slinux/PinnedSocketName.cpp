// Pinned local socket names.
#include "fuse/syscalls-Slinux/PinnedSocketName.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t kPathStart = 2;

} // namespace

int PinnedSocketName::pin(CommonSockaddr* host, uint32_t* hostLength)
{
    uint16_t family;
    memcpy(&family, host->bytes, sizeof family);
    if (family != AF_UNIX || *hostLength <= kPathStart || host->bytes[kPathStart] == 0)
        return 0;
    const uint32_t room = kSockaddrCapacity - kPathStart;
    char path[kSockaddrCapacity + 1];
    uint32_t length = *hostLength - kPathStart < room ? *hostLength - kPathStart : room;
    memcpy(path, host->bytes + kPathStart, length);
    path[length] = '\0';
    if (int error = pinned.pin(path, PinnedHostPath::FOLLOW_LAST))
        return error;
    if (pinned.descriptor() < 0)
        return 0;
    const size_t pinnedLength = strlen(pinned.path());
    if (pinnedLength >= room)
        return ENAMETOOLONG;
    memset(host->bytes + kPathStart, 0, room);
    memcpy(host->bytes + kPathStart, pinned.path(), pinnedLength);
    *hostLength = uint32_t(kPathStart + pinnedLength + 1);
    return 0;
}
