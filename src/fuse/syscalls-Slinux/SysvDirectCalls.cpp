// The direct SysV IPC calls (i386 393 to 402): the ipc call's operations with the arguments in
// registers. The kernel reads their records in the IPC_64 layout whatever the command says,
// and semctl takes its union's word itself, not a pointer to it.
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SysvIpcHost.h"

#include <errno.h>

namespace {

using namespace sysvIpc;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// The cast gives wide() a signed value to extend; an unsigned word would be widened with zeros.
int32_t signedArgument(ThreadContext* t, unsigned index)
{
    return int32_t(argument(t, index));
}

// Extends the sign to the full host register: -1 becomes 0xFFFFFFFFFFFFFFFF, where a plain
// widening of the 32-bit word would give 4294967295.
uint64_t wide(int32_t value) { return uint64_t(int64_t(value)); }

// Sets the layout bit, so 2 becomes 0x102, and the shared handlers then take their IPC_64
// branches. The sign bit stays as it is, and the callers refuse negative commands beforehand.
int32_t as64(int32_t cmd) { return int32_t(uint32_t(cmd) | kIpc64); }

} // namespace

SyscallReturn SyscallHandler::Linux_semget(ThreadContext* t, bool* isError)
{
    // 2 is semget's number in the host's multiplexed call; the last two slots are unused and stay
    // zero.
    return SyscallReturn(callHostIpc(isError, 2, wide(signedArgument(t, 1)),
                                     wide(signedArgument(t, 2)), wide(signedArgument(t, 3)), 0, 0));
}

// i386 has no direct semop or semtimedop: this is its one direct form.
SyscallReturn SyscallHandler::Linux_semtimedop_time64(ThreadContext* t, bool* isError)
{
    // The registers hold the operations before their count, while semop takes the count first,
    // hence the order 1, 3, 2, 4.
    return semop(t, isError, signedArgument(t, 1), signedArgument(t, 3), argument(t, 2),
                 argument(t, 4), SemaphoreTimeout::kTime64);
}

SyscallReturn SyscallHandler::Linux_semctl(ThreadContext* t, bool* isError)
{
    const int32_t cmd = signedArgument(t, 3);
    if (cmd < 0)
        return failSyscall(isError, EINVAL);
    // Goes past ipcSemctl, which would treat the fourth argument as a pointer and load the word
    // from there.
    return PSyscalls::semctlWithArgument(t, isError, signedArgument(t, 1), signedArgument(t, 2),
                                         as64(cmd), argument(t, 4));
}

SyscallReturn SyscallHandler::Linux_shmget(ThreadContext* t, bool* isError)
{
    // The size is unsigned and therefore not passed through wide(): 0x80000000 stays 2 GiB instead
    // of turning into a huge 64-bit number.
    return SyscallReturn(callHostIpc(isError, 23, wide(signedArgument(t, 1)), argument(t, 2),
                                     wide(signedArgument(t, 3)), 0, 0));
}

SyscallReturn SyscallHandler::Linux_shmctl(ThreadContext* t, bool* isError)
{
    const int32_t cmd = signedArgument(t, 2);
    if (cmd < 0)
        return failSyscall(isError, EINVAL);
    return sysvIpc::shmctl(t, isError, signedArgument(t, 1), as64(cmd), argument(t, 3));
}

SyscallReturn SyscallHandler::Linux_shmat(ThreadContext* t, bool* isError)
{
    uint32_t attached = 0;
    const SyscallReturn result = PSyscalls::shmAttachAt(t, isError, signedArgument(t, 1),
                                                        argument(t, 2), signedArgument(t, 3),
                                                        &attached);
    // The attach address comes back through the out-parameter and becomes the call's result; after
    // an error the errno in result is returned instead.
    return *isError ? result : SyscallReturn(attached);
}

SyscallReturn SyscallHandler::Linux_shmdt(ThreadContext* t, bool* isError)
{
    return sysvIpc::shmdt(t, isError, argument(t, 1));
}

SyscallReturn SyscallHandler::Linux_msgget(ThreadContext* t, bool* isError)
{
    return SyscallReturn(callHostIpc(isError, 13, wide(signedArgument(t, 1)),
                                     wide(signedArgument(t, 2)), 0, 0, 0));
}

SyscallReturn SyscallHandler::Linux_msgsnd(ThreadContext* t, bool* isError)
{
    // The registers hold id, message, size and flags; the shared function takes the message
    // address last.
    return sysvIpc::msgsnd(t, isError, signedArgument(t, 1), signedArgument(t, 3),
                           signedArgument(t, 4), argument(t, 2));
}

SyscallReturn SyscallHandler::Linux_msgrcv(ThreadContext* t, bool* isError)
{
    const int32_t msqid = signedArgument(t, 1);
    const int32_t size = signedArgument(t, 3);
    if (msqid < 0 || size < 0)
        return failSyscall(isError, EINVAL);
    // The registers hold id, buffer, size, type and flags. The type arrives directly, so the
    // pointer pair that the ipc call's first form reads is not needed.
    return sysvIpc::msgrcv(t, isError, msqid, size, signedArgument(t, 5), argument(t, 2),
                           signedArgument(t, 4));
}

SyscallReturn SyscallHandler::Linux_msgctl(ThreadContext* t, bool* isError)
{
    const int32_t cmd = signedArgument(t, 2);
    if (cmd < 0)
        return failSyscall(isError, EINVAL);
    // With the layout bit set by as64, the refusal of the old record layout in msgctl is never
    // reached from here.
    return sysvIpc::msgctl(t, isError, signedArgument(t, 1), as64(cmd), argument(t, 3));
}
