// The host record of a local socket path given to bind, connect, sendto or sendmsg, pinned.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PINNEDSOCKETNAME_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PINNEDSOCKETNAME_H

#include "fuse/common/PinnedHostPath.h"
#include "fuse/syscalls-Slinux/SocketAddresses.h"

#include <stdint.h>

// The jailed path in a host record is replaced by its pinned form (see PinnedHostPath), held
// until the host call is over: a directory of the path swapped for a link meanwhile cannot
// make the host reach or make a socket outside the world. A name that is looked up (connect,
// sendto, sendmsg) becomes the socket file's own descriptor; a name that bind makes becomes
// /proc/self/fd/P/name in the pinned parent P, never followed (bind makes no file through a
// link), and the world path it stood for is kept for the names the host shows
// (BoundSocketNames).
class PinnedSocketName {
public:
    // 0, or the errno the call answers instead of being made.
    int pin(CommonSockaddr* host, uint32_t* hostLength);
    int pinForBind(CommonSockaddr* host, uint32_t* hostLength);
    // After a successful bind of `socketFd` with the record pinForBind made.
    void recordBound(int socketFd) const;

private:
    // The host path in the record, or null for none (another family, abstract, empty).
    const char* hostPathOf(const CommonSockaddr* host, uint32_t hostLength);
    int replace(CommonSockaddr* host, uint32_t* hostLength, const char* text);

    PinnedHostPath pinned;
    char original[kSockaddrCapacity + 1] = {};
    char bound[kSockaddrCapacity + 1] = {};
};

#endif
