// clone: which of the four ways to a new host process or thread the subject's flags ask for.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/SubjectRegionQueries.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "fuse/syscalls-Slinux/VforkSyscall.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"

#include <errno.h>

namespace {

constexpr uint32_t kThreadIdFlags =
    CLONE_FLAG_PARENT_SETTID | CLONE_FLAG_CHILD_SETTID | CLONE_FLAG_CHILD_CLEARTID;
// A thread of this process: what every C library and language runtime asks for, glibc's
// thread id words and TLS being optional (Go's runtime sets neither).
constexpr uint32_t kThreadCloneCore =
    CLONE_FLAG_VM | CLONE_FLAG_FS | CLONE_FLAG_FILES | CLONE_FLAG_SIGHAND | CLONE_FLAG_THREAD;
constexpr uint32_t kThreadCloneOptions = CLONE_FLAG_SYSVSEM | CLONE_FLAG_SETTLS | kThreadIdFlags;
static_assert((kPosixThreadCloneFlags & ~(kThreadCloneCore | kThreadCloneOptions)) == 0,
              "glibc's thread flags are a thread clone");
// How glibc's posix_spawn (and so system and popen) starts its child.
constexpr uint32_t kSpawnFlags = CLONE_FLAG_VM | CLONE_FLAG_VFORK;

bool traceTheChild(ThreadContext* t, uint32_t flags)
{
    if ((flags & CLONE_FLAG_UNTRACED) != 0 || tracerPidOf(t) == -1)
        return false;
    return (flags & CLONE_FLAG_PTRACE) != 0;
}

// EINVAL for the combinations the kernel refuses whatever it supports.
int impossibleCloneFlags(uint32_t flags)
{
    constexpr uint32_t kNewNamespace = 0x00020000, kFs = 0x200, kNewUser = 0x10000000,
                       kThread = 0x10000, kSighand = 0x800, kVm = 0x100, kNewPid = 0x20000000;
    if ((flags & (kNewNamespace | kFs)) == (kNewNamespace | kFs) ||
        (flags & (kNewUser | kFs)) == (kNewUser | kFs) ||
        ((flags & kThread) != 0 && (flags & kSighand) == 0) ||
        ((flags & kSighand) != 0 && (flags & kVm) == 0) ||
        ((flags & kThread) != 0 && (flags & (kNewUser | kNewPid)) != 0))
        return EINVAL;
    return 0;
}

SyscallReturn failWithError(bool* isError, int error)
{
    *isError = true;
    return error;
}

} // namespace

SyscallReturn SyscallHandler::clone(ThreadContext* thread, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    const uint32_t flags = c->getSyscallArg(thread, 1);
    uint32_t newStack = c->getSyscallArg(thread, 2);
    const uint32_t parentTidAddress = c->getSyscallArg(thread, 3);
    const uint32_t tlsAddress = c->getSyscallArg(thread, 4);
    const uint32_t childTidAddress = c->getSyscallArg(thread, 5);

    // As the kernel: combinations no kernel makes are refused before anything is written.
    if (int error = impossibleCloneFlags(flags))
        return failWithError(isError, error);
    const bool trace = traceTheChild(thread, flags);
    const uint8_t signal = uint8_t(flags & CLONE_FLAG_SIGNAL_MASK);
    const uint32_t working = flags & ~uint32_t(CLONE_FLAG_SIGNAL_MASK | CLONE_FLAG_PTRACE |
                                               CLONE_FLAG_UNTRACED | CLONE_FLAG_DETACHED);
    if ((working & CLONE_FLAG_PARENT_SETTID) != 0 &&
        !theFuse->validateSubjectRange(thread, parentTidAddress, 4, false, true)) {
        *isError = true;
        return EFAULT;
    }
    if (newStack == 0)
        newStack = c->getStackPointer(thread);

    if ((working & kThreadCloneCore) == kThreadCloneCore &&
        (working & ~(kThreadCloneCore | kThreadCloneOptions)) == 0) {
        // A thread has no exit signal: the kernel ignores one given with CLONE_THREAD.
        return doPthreadClone(thread, isError, c, working, newStack, parentTidAddress,
                              tlsAddress, childTidAddress, trace);
    }
    if ((working & ~kThreadIdFlags) == 0) {
        const bool setsParent = (working & CLONE_FLAG_PARENT_SETTID) != 0;
        const bool setsChild = (working & CLONE_FLAG_CHILD_SETTID) != 0;
        const bool clears = (working & CLONE_FLAG_CHILD_CLEARTID) != 0;
        return doFork(thread, isError, c, signal, newStack, setsParent ? parentTidAddress : 0,
                      setsChild ? childTidAddress : 0, clears ? childTidAddress : 0, trace);
    }
    if (working == kSpawnFlags && signal == kSigchld)
        return doVfork(thread, isError, newStack);
    return doMiscClone(thread, isError, c, working | signal, newStack, parentTidAddress,
                       tlsAddress, childTidAddress, trace);
}
