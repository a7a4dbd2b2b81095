// STAND-IN bodies: every call whose handler is not built yet answers ENOSYS silently (never the
// fatal default: glibc's start-up calls, ugetrlimit among them, must not end the process). The
// change that builds a handler deletes its line here and defines it in its family's file.
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#define STANDIN_SYSCALL(Owner, handler)                              \
    SyscallReturn Owner::handler(ThreadContext*, bool* isError)      \
    {                                                                \
        *isError = true;                                             \
        return SyscallHandler::kEnosys;                              \
    }

