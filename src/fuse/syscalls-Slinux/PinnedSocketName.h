// The host record of a local socket path given to bind, connect, sendto or sendmsg, mapped
// into the subject world and pinned.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PINNEDSOCKETNAME_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PINNEDSOCKETNAME_H

#include "fuse/common/PinnedHostPath.h"
#include "fuse/syscalls-Slinux/SocketAddresses.h"

#include <stdint.h>

// The record comes with the program's own path; pin() maps it into the world and replaces it
// with a pinned form (see PinnedHostPath), held until the host call is over: a directory of
// the path swapped for a link meanwhile cannot make the host reach or make a socket outside
// the world, and the world root in front never makes a name too long for the host's 108
// bytes. A name that is looked up (connect, sendto, sendmsg) becomes the socket file's own
// descriptor. A name that bind makes is named in its pinned parent P, never followed (bind
// makes no file through a link): /proc/self/fd/P/name where that fits, else the last name
// alone, bound from P by bind() below. The program's name is kept for the names the host
// shows (BoundSocketNames).
class PinnedSocketName {
public:
    enum Use : int32_t {
        LOOKED_UP = 0,
        MADE = 1,
    };

    PinnedSocketName() = default;
    ~PinnedSocketName();
    PinnedSocketName(const PinnedSocketName&) = delete;
    PinnedSocketName& operator=(const PinnedSocketName&) = delete;

    // 0, or the errno the call answers instead of being made. Records of other families,
    // abstract and unnamed ones pass unchanged.
    int pin(CommonSockaddr* host, uint32_t* hostLength, Use use);
    // A record pin() made for MADE that names the last component alone: bind it with
    // bindFromDirectory, not by the host call itself.
    bool bindsFromDirectory() const { return directoryFd >= 0; }
    int bindFromDirectory(int socketFd, const CommonSockaddr* host, uint32_t hostLength) const;
    // After a successful bind of `socketFd` with the record pin() made for MADE.
    void recordBound(int socketFd) const;

private:
    // The program's path in the record, or null for none (another family, abstract, empty).
    const char* programPathOf(const CommonSockaddr* host, uint32_t hostLength);
    int replace(CommonSockaddr* host, uint32_t* hostLength, const char* text);
    int pinLookedUp(CommonSockaddr* host, uint32_t* hostLength, const char* mapped);
    int pinMade(CommonSockaddr* host, uint32_t* hostLength, const char* mapped);
    // Holds a host path outside the world (no pin) that is too long for the record.
    int holdUnpinned(const char* mapped, bool parent);

    PinnedHostPath pinned;
    int heldFd = -1;      // the descriptor of a too long unpinned path
    int directoryFd = -1; // where a bind by the last name alone is made from
    char original[kSockaddrCapacity + 1] = {};
    char bound[kSockaddrCapacity + 1] = {};
};

#endif
