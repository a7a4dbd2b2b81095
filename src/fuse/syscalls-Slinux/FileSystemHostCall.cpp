/*
 * Defines the replaceable pointer for host calls, which starts out at a forwarder handing its
 * arguments unchanged to rawHostSyscall.
 */
#include "fuse/syscalls-Slinux/FileSystemHostCall.h"

#include "platform/HostSyscall.h"

namespace {

uint64_t viaSc(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
               uint64_t a5, uint64_t a6)
{
    return rawHostSyscall(isError, number, a1, a2, a3, a4, a5, a6);
}

} // namespace

FileSystemHostCall fileSystemHostCall = &viaSc;
