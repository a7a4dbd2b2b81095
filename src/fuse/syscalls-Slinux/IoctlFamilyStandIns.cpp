// STAND-IN bodies for the socket ioctl families not built yet: each answers every request as
// one it does not know (the warning under its own name, EINVAL). The change that builds a
// family deletes its line here.
#include "fuse/syscalls-Slinux/IoctlSupport.h"

#define STANDIN_SOCKET_FAMILY(name)                                                          \
    SyscallReturn name(ThreadContext*, bool* isError, int fd, int request,                   \
                       SubjectAddress argument)                                              \
    {                                                                                        \
        return refuseUnknownIoctl(isError, #name, SubjectArg(fd), SubjectArg(request),       \
                                  argument);                                                 \
    }

STANDIN_SOCKET_FAMILY(doTunSocketIoctl)
STANDIN_SOCKET_FAMILY(doUnixSocketIoctl)
STANDIN_SOCKET_FAMILY(doPacketSocketIoctl)
STANDIN_SOCKET_FAMILY(doInetSocketIoctl)
STANDIN_SOCKET_FAMILY(doInet6SocketIoctl)
STANDIN_SOCKET_FAMILY(doIPXSocketIoctl)
