// STAND-IN bodies of the socket operations not built yet: each answers ENOSYS silently, as the
// call did before (glibc falls back or reports the failure; the process goes on).
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include <errno.h>

#define STANDIN_SOCKET_OPERATION(name)                                                       \
    int64_t SocketFileDescriptor::name(ThreadContext*, bool* isError, uint32_t, uint32_t,    \
                                       uint32_t, uint32_t, uint32_t, uint32_t)               \
    {                                                                                        \
        *isError = true;                                                                     \
        return ENOSYS;                                                                       \
    }

STANDIN_SOCKET_OPERATION(doSetsockopt)
STANDIN_SOCKET_OPERATION(doGetsockopt)
STANDIN_SOCKET_OPERATION(doRecvmmsg)
STANDIN_SOCKET_OPERATION(doSendmmsg)
#undef STANDIN_SOCKET_OPERATION

#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

// STAND-IN until the log socket is served: socket paths stay as they are.
int DevLogFileDescriptor::redirectPath(char*, size_t)
{
    return 1;
}
