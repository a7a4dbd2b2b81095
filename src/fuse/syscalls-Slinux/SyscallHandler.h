// The system-call layer's entry: the dispatcher, its two default handlers, and one handler per
// i386 call (declared from SyscallTable.def and SyscallBeyondTable.def).
//
// A handler that touches subject memory tests every record and buffer it reads or writes with
// Fuse::validateSubjectRange (Fuse::validateSubjectAddress for a single byte) and answers EFAULT
// before any host call or change of state. Blocking host calls go through the interruptible
// wrappers of InterruptibleHostSyscalls.h; results are copied into subject memory only when the
// call succeeded and the thread's restartSyscall byte is clear.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLHANDLER_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLHANDLER_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ThreadContext;

class SyscallHandler {
public:
    // Rows 0 to 317; numbers from 311 up are answered before the table is read.
    static constexpr uint32_t kTableSize = 318;
    static constexpr uint32_t kLastReachableRow = 310;
    static constexpr int32_t kEnosys = 38;

    // Runs the handler of the call in orig_eax and stores its result (or -errno) in EAX through
    // SubjectConventions::setSyscallReturn. Called once per int 0x80 by the entry.
    static void dispatchSyscall(ThreadContext* thread);
    // Runs one handler with a cleared error flag and stores its result, widened with its sign,
    // or its errno: the dispatcher's step once a handler is chosen.
    static void completeSyscall(ThreadContext* thread, SyscallHandlerFunction handler);

    // The handler the dispatcher runs for a call number; nullptr where it answers ENOSYS
    // itself (above 310, apart from the calls of SyscallBeyondTable.def).
    static SyscallHandlerFunction handlerFor(uint32_t number);
    // Row `number` of the table (0 to 317, unreachable rows included); nullptr beyond it.
    static SyscallHandlerFunction tableRow(uint32_t number);

    // ENOSYS without a message.
    static SyscallReturn unimplementedSilent(ThreadContext* thread, bool* isError);
    // ENOSYS, with one warning per call number: the calls this system does not serve.
    static SyscallReturn unserved(ThreadContext* thread, bool* isError);

    // Bodies that several calls share.
    static SyscallReturn chownCommon(ThreadContext* thread, bool* isError, uint32_t path,
                                     uint32_t owner, uint32_t group);
    static SyscallReturn lchownCommon(ThreadContext* thread, bool* isError, uint32_t path,
                                      uint32_t owner, uint32_t group);
    // getrlimit (clamp 0x7FFFFFFF) and ugetrlimit (clamp 0xFFFFFFFF).
    static SyscallReturn getrlimitCommon(ThreadContext* thread, bool* isError, uint32_t resource,
                                         uint32_t address, uint32_t clamp);
    // select and _newselect.
    static SyscallReturn doSelect(ThreadContext* thread, bool* isError, int32_t n,
                                  uint32_t readfds, uint32_t writefds, uint32_t exceptfds,
                                  uint32_t tvp);

#define SYSCALL_HANDLER(number, name, handler) \
    static SyscallReturn handler(ThreadContext* thread, bool* isError);
#define SYSCALL_MEMORY(number, name, handler)
#define SYSCALL_SHARED(number, name, handler)
#define SYSCALL_SILENT(number, name)
#define SYSCALL_UNSERVED(number, name)
#include "fuse/syscalls-Slinux/SyscallTable.def"
#undef SYSCALL_HANDLER
#undef SYSCALL_MEMORY
#undef SYSCALL_SHARED
#undef SYSCALL_SILENT
#undef SYSCALL_UNSERVED

#define SYSCALL_BEYOND(number, name, handler) \
    static SyscallReturn handler(ThreadContext* thread, bool* isError);
#include "fuse/syscalls-Slinux/SyscallBeyondTable.def"
#undef SYSCALL_BEYOND

    // The work of execve once its three addresses are read: the new translator process is
    // prepared and the host execve called; it returns only with the error of a failed exec.
    // `pathText`, where given, is the path in place of the one at `filename`.
    static SyscallReturn performExecve(ThreadContext* thread, bool* isError,
                                       SubjectAddress filename, SubjectAddress argv,
                                       SubjectAddress envp,
                                       const char* pathText = nullptr);
};

#endif
