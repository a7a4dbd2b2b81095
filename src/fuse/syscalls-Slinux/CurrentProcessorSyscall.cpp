// getcpu: the host's processor and memory node of the calling thread, each stored only where
// the subject asks for it (a null pointer is skipped, as by Linux); the cache argument is unused.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// 0, or EFAULT when `address` (non-null) cannot take the value.
int storeAnswer(ThreadContext* t, uint32_t address, uint32_t value)
{
    if (address == 0)
        return 0;
    if (!theFuse->validateSubjectRange(t, address, sizeof value, false, true))
        return EFAULT;
    storeSubjectU32(address, value);
    return 0;
}

}  // namespace

SyscallReturn SyscallHandler::getcpu(ThreadContext* t, bool* isError)
{
    unsigned processor = 0;
    unsigned node = 0;
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, SYS_getcpu, reinterpret_cast<uint64_t>(&processor),
                       reinterpret_cast<uint64_t>(&node), 0);
    if (failed)
        return passHostResult(isError, failed, result);
    if (int error = storeAnswer(t, argument(t, 1), processor))
        return failSyscall(isError, error);
    if (int error = storeAnswer(t, argument(t, 2), node))
        return failSyscall(isError, error);
    return 0;
}
