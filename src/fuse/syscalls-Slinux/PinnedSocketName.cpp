// Pinned local socket names.
#include "fuse/syscalls-Slinux/PinnedSocketName.h"

#include "fuse/syscalls-Slinux/BindInDirectory.h"
#include "fuse/syscalls-Slinux/BoundSocketNames.h"
#include "fuse/syscalls-Slinux/SocketUnixNames.h"

#include "fuse/common/BaseFuse.h"
#include "utility/PrivateDescriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The family field fills the first two bytes of a record, so the path starts at byte 2 and kRoom
// is what the record's buffer has left for it.
constexpr uint32_t kPathStart = 2;
constexpr uint32_t kRoom = kSockaddrCapacity - kPathStart;
// sun_path: the host takes at most this many bytes of a name.
constexpr size_t kUnixPathSize = 108;
constexpr char kHeldPrefix[] = "/proc/thread-self/fd/";

} // namespace

// Only heldFd is closed here. directoryFd is a borrowed copy of heldFd or of the pinned parent's
// descriptor, so closing it too would close one descriptor twice.
PinnedSocketName::~PinnedSocketName()
{
    if (heldFd >= 0)
        close(heldFd);
}

// Copies the path into `original` as a terminated string, since a record may fill its length
// without a terminator. A hostLength of 12 copies 10 bytes; the copy is cut to kRoom, and
// `original` is larger than that, so the terminator fits.
const char* PinnedSocketName::programPathOf(const CommonSockaddr* host, uint32_t hostLength)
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
    if (length > kUnixPathSize)
        return ENAMETOOLONG;
    // Clears the program's path first, so that no tail of a longer one stays behind the new text.
    memset(host->bytes + kPathStart, 0, kRoom);
    memcpy(host->bytes + kPathStart, text, length);
    // A name of all 108 bytes goes without its terminator, as the program may give it.
    *hostLength = uint32_t(kPathStart + length + (length < kUnixPathSize ? 1 : 0));
    return 0;
}

// Opens the path itself, or with `parent` the directory in front of its last slash, and keeps the
// descriptor in heldFd until destruction.
int PinnedSocketName::holdUnpinned(const char* mapped, bool parent)
{
    char directory[BaseFuse::kPathBufferSize];
    const char* path = mapped;
    if (parent) {
        const char* slash = strrchr(mapped, '/');
        if (slash == nullptr)
            return ENOENT;
        // "/run/sock" gives length 4, "/run"; for "/sock" the slash itself is kept, giving "/" and
        // not an empty path.
        size_t length = slash == mapped ? 1 : size_t(slash - mapped);
        memcpy(directory, mapped, length);
        directory[length] = '\0';
        path = directory;
    }
    // O_PATH gets a descriptor for a socket file too, which an ordinary open refuses.
    heldFd = privateDescriptors::open(path, O_PATH | O_CLOEXEC | (parent ? O_DIRECTORY : 0));
    return heldFd < 0 ? errno : 0;
}

int PinnedSocketName::pinLookedUp(CommonSockaddr* host, uint32_t* hostLength, const char* mapped)
{
    if (int error = pinned.pin(mapped, PinnedHostPath::FOLLOW_LAST))
        return error;
    // A successful pin without a descriptor means the path was not pinned, and the cases below
    // handle it.
    if (pinned.descriptor() >= 0)
        return replace(host, hostLength, pinned.path());
    // A host path outside the world (no world root, the log socket): as it is where it fits,
    // else by a descriptor of its own.
    if (strlen(mapped) <= kUnixPathSize)
        return replace(host, hostLength, mapped);
    if (int error = holdUnpinned(mapped, false))
        return error;
    char text[64];
    snprintf(text, sizeof text, "%s%d", kHeldPrefix, heldFd);
    return replace(host, hostLength, text);
}

int PinnedSocketName::pinMade(CommonSockaddr* host, uint32_t* hostLength, const char* mapped)
{
    if (int error = pinned.pin(mapped, PinnedHostPath::KEEP_LAST))
        return error;
    int parent = pinned.descriptor();
    const char* name = pinned.lastName();
    if (parent < 0) {
        if (strlen(mapped) <= kUnixPathSize) {
            snprintf(bound, sizeof bound, "%s", mapped);
            return replace(host, hostLength, mapped);
        }
        if (int error = holdUnpinned(mapped, true))
            return error;
        parent = heldFd;
        // The slash is certain to exist: holdUnpinned has already answered ENOENT for a path
        // without one.
        name = strrchr(mapped, '/') + 1;
    }
    if (strlen(name) > kUnixPathSize)
        return ENAMETOOLONG;
    // The host keeps this text as the socket's name: the parent's pinned form where it fits,
    // else the last name alone, bound from the parent itself.
    int length =
        snprintf(bound, sizeof bound, "%s%d/%s", boundSocketNames::kPinnedPrefix, parent, name);
    // snprintf returns the length the whole text needs, so a text cut by the buffer also takes
    // this branch. Setting directoryFd makes bindsFromDirectory() true, and the caller must then
    // bind through bindFromDirectory.
    if (length < 0 || size_t(length) > kUnixPathSize) {
        snprintf(bound, sizeof bound, "%s", name);
        directoryFd = parent;
    }
    return replace(host, hostLength, bound);
}

// On success the record and its length may have been rewritten in place, and the new name can
// depend on descriptors this object holds, so it must outlive the host call.
int PinnedSocketName::pin(CommonSockaddr* host, uint32_t* hostLength, Use use)
{
    const char* path = programPathOf(host, *hostLength);
    if (path == nullptr)
        return 0;
    char mapped[BaseFuse::kPathBufferSize];
    if (int error = mapUnixSocketPath(path, mapped, sizeof mapped, use == LOOKED_UP))
        return error;
    return use == LOOKED_UP ? pinLookedUp(host, hostLength, mapped)
                            : pinMade(host, hostLength, mapped);
}

int PinnedSocketName::bindFromDirectory(int socketFd, const CommonSockaddr* host,
                                        uint32_t hostLength) const
{
    return bindInDirectory(socketFd, directoryFd, host->bytes, hostLength);
}

void PinnedSocketName::recordBound(int socketFd) const
{
    // `bound` is filled only by pinMade, so for a looked-up, abstract or unnamed address nothing
    // is recorded.
    if (bound[0] != '\0')
        boundSocketNames::record(socketFd, bound, original);
}
