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

    // The body of mremap: shrinks, grows or moves the mapping at oldAddress under the region
    // lock. Its (new) address with *code 0, or a map error code (2 invalid, 5 no room, 10 no
    // area holds the old range).
    static uint32_t doMremap(ThreadContext* thread, uint32_t oldAddress, uint32_t oldSize,
                             uint32_t newSize, uint32_t newAddress, bool mayMove, bool fixed,
                             int* code);
};

#endif
