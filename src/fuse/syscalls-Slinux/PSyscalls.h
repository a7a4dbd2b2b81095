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
#define SYSCALL_UNSERVED(number, name)
#include "fuse/syscalls-Slinux/SyscallTable.def"
#undef SYSCALL_HANDLER
#undef SYSCALL_MEMORY
#undef SYSCALL_SHARED
#undef SYSCALL_SILENT
#undef SYSCALL_UNSERVED

    // The body of mremap: shrinks, grows or moves the mapping at oldAddress under the region
    // lock. Its (new) address with *code 0, or a map error code (2 invalid, 5 no room, 10 no
    // area holds the old range). `keepOld` (MREMAP_DONTUNMAP, equal sizes) always moves and
    // maps the old range again, empty, for private anonymous memory; for other mappings
    // *code is 1000.
    static uint32_t doMremap(ThreadContext* thread, uint32_t oldAddress, uint32_t oldSize,
                             uint32_t newSize, uint32_t newAddress, bool mayMove, bool fixed,
                             int* code, bool keepOld = false);

    // SysV IPC. semctl with its union argument at ptr (cmd may carry IPC_64, 0x100).
    static SyscallReturn ipcSemctl(ThreadContext* thread, bool* isError, int32_t semid,
                                   int32_t semnum, int32_t cmd, uint32_t ptr);
    // The same with the union's word itself, as the direct semctl call passes it.
    static SyscallReturn semctlWithArgument(ThreadContext* thread, bool* isError, int32_t semid,
                                            int32_t semnum, int32_t cmd, uint32_t word);
    // The number of semaphores of a set: from IPC_STAT, or from the host's list of sets when
    // the caller may not read the set itself.
    static SyscallReturn getSemaphoreCount(int32_t semid, bool* isError);
    // shmat: 0 with the attach address stored (32-bit little-endian) at resultAddress.
    static SyscallReturn shmAttach(ThreadContext* thread, bool* isError, int32_t shmid,
                                   uint32_t requested, int32_t shmflg, uint32_t resultAddress);
    // shmat as the direct call makes it: 0 with the attach address in *attached.
    static SyscallReturn shmAttachAt(ThreadContext* thread, bool* isError, int32_t shmid,
                                     uint32_t requested, int32_t shmflg, uint32_t* attached);
    // After the host detach: the segment's area, page map entries and translations go.
    static void shmDetachArea(ThreadContext* thread, uint32_t address);
};

#endif
