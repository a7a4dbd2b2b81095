// acct, swapon and swapoff: the path brought into the subject world before the host sees it.
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/PinnedHostPath.h"
#include "platform/HostSyscall.h"

#include <sys/syscall.h>

namespace {

SyscallReturn hostOnJailedPath(ThreadContext* thread, bool* isError, uint64_t call,
                               uint64_t second)
{
    char jailed[BaseFuse::kPathBufferSize];
    SubjectPathArgument path;
    if (int error = path.resolve(thread, subjectConventions->getSyscallArg(thread, 1), jailed,
                                 true))
        return failSyscall(isError, error);
    // The pin is made from the resolved path, and the host call gets the pin's own path. It is a
    // local of this function so that it lives until the call has returned; a failure to resolve or
    // to pin returns before the host is asked.
    PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    bool failed = false;
    const uint64_t result =
        rawHostSyscall(&failed, call, reinterpret_cast<uint64_t>(pin.path()), second);
    return passHostResult(isError, failed, result);
}

} // namespace

// A null path switches accounting off.
SyscallReturn SyscallHandler::acct(ThreadContext* thread, bool* isError)
{
    // Tested here because the shared helper would try to resolve address 0 as a path.
    if (subjectConventions->getSyscallArg(thread, 1) == 0) {
        bool failed = false;
        const uint64_t result = rawHostSyscall(&failed, SYS_acct, 0);
        return passHostResult(isError, failed, result);
    }
    return hostOnJailedPath(thread, isError, SYS_acct, 0);
}

SyscallReturn SyscallHandler::swapon(ThreadContext* thread, bool* isError)
{
    const int32_t flags = int32_t(subjectConventions->getSyscallArg(thread, 2));
    // The argument is cut to a 32-bit int and then sign-extended to the width of a host argument:
    // 0x80000000 is passed as 0xffffffff80000000, and the upper half of the subject's value never
    // reaches the host.
    return hostOnJailedPath(thread, isError, SYS_swapon, uint64_t(int64_t(flags)));
}

SyscallReturn SyscallHandler::swapoff(ThreadContext* thread, bool* isError)
{
    return hostOnJailedPath(thread, isError, SYS_swapoff, 0);
}
