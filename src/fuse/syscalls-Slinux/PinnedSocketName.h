// The host record of a local socket path given to connect, sendto or sendmsg, pinned.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PINNEDSOCKETNAME_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PINNEDSOCKETNAME_H

#include "fuse/common/PinnedHostPath.h"
#include "fuse/syscalls-Slinux/SocketAddresses.h"

#include <stdint.h>

// The jailed path in a host record is replaced by its pinned form (see PinnedHostPath), held
// until the host call is over: a directory of the path swapped for a link meanwhile cannot
// make the host reach a socket outside the world. Only names that are looked up are pinned;
// a bound name is stored by the host as given and keeps its text.
class PinnedSocketName {
public:
    // 0, or the errno the call answers instead of being made.
    int pin(CommonSockaddr* host, uint32_t* hostLength);

private:
    PinnedHostPath pinned;
};

#endif
