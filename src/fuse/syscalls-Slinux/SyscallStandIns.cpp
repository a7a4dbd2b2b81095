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

STANDIN_SYSCALL(SyscallHandler, Linux_mount)
STANDIN_SYSCALL(SyscallHandler, umount)
STANDIN_SYSCALL(SyscallHandler, Linux_ptrace)
STANDIN_SYSCALL(SyscallHandler, umount2)
STANDIN_SYSCALL(SyscallHandler, ustat)
STANDIN_SYSCALL(SyscallHandler, statfs)
STANDIN_SYSCALL(SyscallHandler, fstatfs)
STANDIN_SYSCALL(SyscallHandler, quotactl)
STANDIN_SYSCALL(SyscallHandler, sysfs)
STANDIN_SYSCALL(SyscallHandler, Linux__sysctl)
STANDIN_SYSCALL(SyscallHandler, nfsservctl)
STANDIN_SYSCALL(SyscallHandler, Linux_setxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_lsetxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_fsetxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_getxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_lgetxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_fgetxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_listxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_llistxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_flistxattr)
STANDIN_SYSCALL(SyscallHandler, Linux_removexattr)
STANDIN_SYSCALL(SyscallHandler, Linux_lremovexattr)
STANDIN_SYSCALL(SyscallHandler, Linux_fremovexattr)
STANDIN_SYSCALL(SyscallHandler, statfs64)
STANDIN_SYSCALL(SyscallHandler, fstatfs64)
