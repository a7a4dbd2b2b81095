// The ipc call (i386 117): the call number chooses the semaphore, message or shared-memory
// operation; records are converted to the host's and the host's own ipc call is made.
#include "fuse/syscalls-Slinux/PSyscalls.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SysvIpcHost.h"
#include "fuse/common/UnservedRequest.h"
#include "platform/HostSyscall.h"

#include <errno.h>

namespace sysvIpc {

namespace {

uint64_t plainHostIpc(bool* isError, uint64_t call, uint64_t first, uint64_t second,
                      uint64_t third, uint64_t ptr, uint64_t fifth)
{
    return rawHostSyscall(isError, kHostIpc, call, first, second, third, ptr, fifth);
}

HostIpcFunction currentHostIpc = plainHostIpc;
const char* currentSemaphoreList = "/proc/sysvipc/sem";

// Signed arguments reach the host sign-extended, as a 64-bit kernel reads an int.
uint64_t wide(int32_t value) { return uint64_t(int64_t(value)); }

}  // namespace

uint64_t callHostIpc(bool* isError, uint64_t call, uint64_t first, uint64_t second, uint64_t third,
                 uint64_t ptr, uint64_t fifth)
{
    return currentHostIpc(isError, call, first, second, third, ptr, fifth);
}

void setHostIpcFunction(HostIpcFunction function)
{
    currentHostIpc = function != nullptr ? function : plainHostIpc;
}

const char* semaphoreListPath() { return currentSemaphoreList; }
void setSemaphoreListPath(const char* path) { currentSemaphoreList = path; }

}  // namespace sysvIpc

using namespace sysvIpc;

// The call's upper half is a version the kernel reads for msgrcv and shmat only.
SyscallReturn PSyscalls::Linux_ipc(ThreadContext* t, bool* isError)
{
    const uint32_t version = subjectConventions->getSyscallArg(t, 1) >> 16;
    const uint32_t call = subjectConventions->getSyscallArg(t, 1) & 0xFFFF;
    const int32_t first = int32_t(subjectConventions->getSyscallArg(t, 2));
    const int32_t second = int32_t(subjectConventions->getSyscallArg(t, 3));
    const int32_t third = int32_t(subjectConventions->getSyscallArg(t, 4));
    const uint32_t ptr = subjectConventions->getSyscallArg(t, 5);
    const uint32_t fifth = subjectConventions->getSyscallArg(t, 6);
    switch (call) {
    case 1:
        return semop(t, isError, first, second, ptr, 0, SemaphoreTimeout::kNone);
    case 2:
        return SyscallReturn(callHostIpc(isError, 2, wide(first), wide(second), wide(third), 0, 0));
    case 3:
        // The multiplexer reads the argument word before semctl judges anything.
        if (ptr == 0)
            return failSyscall(isError, EINVAL);
        if (!theFuse->validateSubjectRange(t, ptr, 4, true, false))
            return failSyscall(isError, EFAULT);
        return ipcSemctl(t, isError, first, second, third, ptr);
    case 4:
        return semop(t, isError, first, second, ptr, fifth, SemaphoreTimeout::kOld);
    case 11:
        return sysvIpc::msgsnd(t, isError, first, second, third, ptr);
    case 12:
        if (first < 0 || second < 0)
            return failSyscall(isError, EINVAL);
        if (version == 0)
            return msgrcvThroughKludge(t, isError, first, second, third, ptr);
        return sysvIpc::msgrcv(t, isError, first, second, third, ptr, int32_t(fifth));
    case 13:
        return SyscallReturn(callHostIpc(isError, 13, wide(first), wide(second), 0, 0, 0));
    case 14:
        return sysvIpc::msgctl(t, isError, first, second, ptr);
    case 21:
        // Version 1 was the iBCS2 emulator's entry, which the kernel refuses.
        if (version == 1)
            return failSyscall(isError, EINVAL);
        return shmAttach(t, isError, first, ptr, second, uint32_t(third));
    case 22:
        return sysvIpc::shmdt(t, isError, ptr);
    case 23:
        return SyscallReturn(
            callHostIpc(isError, 23, wide(first), uint32_t(second), wide(third), 0, 0));
    case 24:
        return sysvIpc::shmctl(t, isError, first, second, ptr);
    default:
        // The kernel's answer for a call number it does not know.
        return failSyscall(isError, refuseUnserved(ENOSYS, "ipc call %u", call));
    }
}
