// getpid, gettid, set_tid_address and pause: the host's own answers, since every subject
// thread is a host thread and every subject process a host process.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <sys/syscall.h>

SyscallReturn SyscallHandler::getpid(ThreadContext*, bool* isError)
{
    return SyscallReturn(rawHostSyscall(isError, SYS_getpid));
}

SyscallReturn SyscallHandler::gettid(ThreadContext*, bool* isError)
{
    return SyscallReturn(rawHostSyscall(isError, SYS_gettid));
}

// The address is the thread's to get wrong: it is checked when the thread ends.
SyscallReturn SyscallHandler::set_tid_address(ThreadContext* thread, bool* isError)
{
    thread->clearChildTid = subjectConventions->getSyscallArg(thread, 1);
    return SyscallReturn(rawHostSyscall(isError, SYS_gettid));
}

SyscallReturn SyscallHandler::pause(ThreadContext* thread, bool* isError)
{
    uint64_t result = 0;
    interruptibleHostSyscall0(&result, isError, thread, SYS_pause);
    return SyscallReturn(result);
}
