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

STANDIN_SOCKET_OPERATION(doRecvmmsg)
STANDIN_SOCKET_OPERATION(doSendmmsg)
#undef STANDIN_SOCKET_OPERATION

#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

// STAND-IN until the log socket is served: socket paths stay as they are.
int DevLogFileDescriptor::redirectPath(char*, size_t)
{
    return 1;
}

#include "fuse/syscalls-Slinux/SocketNetfilterOptions.h"

// STAND-IN until the packet filter's options are translated: ENOPROTOOPT, as qemu-ppc64
// answers here.
int64_t doNetfilterSetsockopt(ThreadContext*, bool* isError, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t)
{
    *isError = true;
    return ENOPROTOOPT;
}

// STAND-IN until the packet filter's options are translated.
int64_t doNetfilterGetsockopt(ThreadContext*, bool* isError, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t)
{
    *isError = true;
    return ENOPROTOOPT;
}
