// STAND-IN bodies of what the socket calls need from parts not built yet.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "fuse/syscalls-Slinux/SocketNetfilterOptions.h"

#include <errno.h>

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
