// unshare and pivot_root. The translator gives its programs no namespaces of their own: asking
// for one gets the answers of a kernel built without them, after the checks every kernel makes.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include <errno.h>
#include <unistd.h>

namespace {

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// What unsharing a single-threaded process's own state means: nothing changes.
constexpr uint32_t kSharedStateFlags = 0x00000100 | 0x00000200 | 0x00000400 | 0x00000800 |
                                       0x00010000 | 0x00040000;  // VM FS FILES SIGHAND THREAD SYSVSEM
// NEWTIME NEWNS NEWCGROUP NEWUTS NEWIPC NEWUSER NEWPID NEWNET
constexpr uint32_t kNamespaceFlags = 0x00000080 | 0x00020000 | 0x02000000 | 0x04000000 |
                                     0x08000000 | 0x10000000 | 0x20000000 | 0x40000000;

} // namespace

SyscallReturn SyscallHandler::unshare(ThreadContext* t, bool* isError)
{
    const uint32_t flags = argument(t, 1);
    if (flags & ~(kSharedStateFlags | kNamespaceFlags))
        return failSyscall(isError, EINVAL);
    if ((flags & kNamespaceFlags) == 0)
        return 0;
    if (::geteuid() != 0)
        return failSyscall(isError, EPERM);
    return failSyscall(isError, refuseUnserved(EINVAL, "unshare of namespaces 0x%x",
                                               flags & kNamespaceFlags));
}

SyscallReturn SyscallHandler::pivot_root(ThreadContext* t, bool* isError)
{
    SubjectPathArgument newRoot, putOld;
    if (int error = newRoot.read(t, argument(t, 1)))
        return failSyscall(isError, error);
    if (int error = putOld.read(t, argument(t, 2)))
        return failSyscall(isError, error);
    if (::geteuid() != 0)
        return failSyscall(isError, EPERM);
    // The world's root is the translator's jail: a program cannot move it.
    return failSyscall(isError, refuseUnserved(EINVAL, "pivot_root"));
}
