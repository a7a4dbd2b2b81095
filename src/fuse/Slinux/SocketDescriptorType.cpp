// The descriptor type code of a socket, for the local and internet families.
#include "fuse/Slinux/SocketDescriptorType.h"

#include <sys/socket.h>

int32_t getSocketDescriptorType(int domain, int type, int)
{
    switch (domain) {
    case AF_UNIX:
        return type == SOCK_RAW ? 25 : 24;
    case AF_INET:
        return type == SOCK_STREAM ? 30 : type == SOCK_DGRAM ? 35 : -1;
    case AF_INET6:
        return type == SOCK_STREAM ? 36 : type == SOCK_DGRAM ? 41 : -1;
    default:
        return -1;
    }
}
