// Handlers of the memory calls and of SysV IPC: the handler form of SyscallHandler, in a class
// of their own (declared from SyscallTable.def).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PSYSCALLS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PSYSCALLS_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

class PSyscalls {
public:
#define SYSCALL_HANDLER(number, name, handler)
#define SYSCALL_MEMORY(number, name, handler) \
    static SyscallReturn handler(ThreadContext* thread, bool* isError);
#define SYSCALL_SHARED(number, name, handler)
#define SYSCALL_SILENT(number, name)
#define SYSCALL_FATAL(number, name)
#include "fuse/syscalls-Slinux/SyscallTable.def"
#undef SYSCALL_HANDLER
#undef SYSCALL_MEMORY
#undef SYSCALL_SHARED
#undef SYSCALL_SILENT
#undef SYSCALL_FATAL
};

#endif
