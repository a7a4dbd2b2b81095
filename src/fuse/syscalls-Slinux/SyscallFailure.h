// The failing return of a handler: the error flag set and the errno as the result.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLFAILURE_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLFAILURE_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

inline SyscallReturn failSyscall(bool* isError, int error)
{
    *isError = true;
    return error;
}

// A host call's outcome as the handler's: the flag carried over, the value (or errno) narrowed.
inline SyscallReturn passHostResult(bool* isError, bool hostFailed, uint64_t result)
{
    *isError = hostFailed;
    return SyscallReturn(result);
}

#endif
