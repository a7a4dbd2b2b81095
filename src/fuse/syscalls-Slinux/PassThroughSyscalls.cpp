// The plain pass-through calls, nice, readahead with its offset in two halves, getppid, which
// shows the first program (and what it execs) the init process as its parent, personality,
// whose READ_IMPLIES_EXEC bit is the x86 process's own, and the priority and scheduler queries,
// and the process group and session calls, for which the translator's own threads do not exist.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/ProcessSyscalls.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/syscall.h>

namespace {

uint64_t widenedArgument(ThreadContext* t, unsigned index, uint32_t signedMask)
{
    const uint32_t value = subjectConventions->getSyscallArg(t, index);
    const bool isSigned = (signedMask >> (index - 1)) & 1;
    return isSigned ? uint64_t(int64_t(int32_t(value))) : uint64_t(value);
}

SyscallReturn passThrough(ThreadContext* t, bool* isError, uint64_t number, unsigned count,
                          uint32_t signedMask)
{
    uint64_t args[3] = {};
    for (unsigned i = 0; i < count; ++i)
        args[i] = widenedArgument(t, i + 1, signedMask);
    return SyscallReturn(rawHostSyscall(isError, number, args[0], args[1], args[2]));
}

// PRIO_PROCESS (or a scheduler query) naming one of the translator's own threads.
SyscallReturn refuseOwnThread(bool* isError)
{
    *isError = true;
    return ESRCH;
}

bool priorityNamesTranslatorThread(ThreadContext* t)
{
    return subjectConventions->getSyscallArg(t, 1) == PRIO_PROCESS &&
           isTranslatorOwnThread(int32_t(subjectConventions->getSyscallArg(t, 2)));
}

// A query whose one argument names a process.
SyscallReturn passThroughForProcess(ThreadContext* t, bool* isError, uint64_t number)
{
    if (isTranslatorOwnThread(int32_t(subjectConventions->getSyscallArg(t, 1))))
        return refuseOwnThread(isError);
    return passThrough(t, isError, number, 1, 0);
}

} // namespace

// nice: the calling thread's nice value moved by the increment (cut to -40..40) and kept within
// -20..19, made of the host's getpriority and setpriority (qemu-ppc64 answers the host nice
// with the new value where Linux answers 0); raising the priority without the right is EPERM.
SyscallReturn SyscallHandler::nice(ThreadContext* t, bool* isError)
{
    int32_t increment = int32_t(subjectConventions->getSyscallArg(t, 1));
    increment = increment < -40 ? -40 : increment > 40 ? 40 : increment;
    const uint64_t biased = rawHostSyscall(isError, SYS_getpriority, PRIO_PROCESS, 0);
    if (*isError)
        return SyscallReturn(biased);
    int32_t wanted = 20 - int32_t(biased) + increment;
    wanted = wanted < -20 ? -20 : wanted > 19 ? 19 : wanted;
    const uint64_t result =
        rawHostSyscall(isError, SYS_setpriority, PRIO_PROCESS, 0, uint64_t(int64_t(wanted)));
    if (*isError)
        return result == EACCES ? SyscallReturn(EPERM) : SyscallReturn(result);
    return 0;
}

SyscallReturn SyscallHandler::getpriority(ThreadContext* t, bool* isError)
{
    if (priorityNamesTranslatorThread(t))
        return refuseOwnThread(isError);
    return passThrough(t, isError, SYS_getpriority, 2, 0);
}

SyscallReturn SyscallHandler::setpriority(ThreadContext* t, bool* isError)
{
    if (priorityNamesTranslatorThread(t))
        return refuseOwnThread(isError);
    return passThrough(t, isError, SYS_setpriority, 3, 4);
}

SyscallReturn SyscallHandler::sched_getscheduler(ThreadContext* t, bool* isError)
{
    return passThroughForProcess(t, isError, SYS_sched_getscheduler);
}

SyscallReturn SyscallHandler::getpgid(ThreadContext* t, bool* isError)
{
    return passThroughForProcess(t, isError, SYS_getpgid);
}

SyscallReturn SyscallHandler::getsid(ThreadContext* t, bool* isError)
{
    return passThroughForProcess(t, isError, SYS_getsid);
}

// As the kernel: a negative group is EINVAL before the process is looked up.
SyscallReturn SyscallHandler::setpgid(ThreadContext* t, bool* isError)
{
    if (int32_t(subjectConventions->getSyscallArg(t, 2)) >= 0 &&
        isTranslatorOwnThread(int32_t(subjectConventions->getSyscallArg(t, 1))))
        return refuseOwnThread(isError);
    return passThrough(t, isError, SYS_setpgid, 2, 0);
}

#define PASS_THROUGH(handler, number, count, signedMask)                         \
    SyscallReturn SyscallHandler::handler(ThreadContext* t, bool* isError)      \
    {                                                                            \
        return passThrough(t, isError, number, count, signedMask);               \
    }
#include "fuse/syscalls-Slinux/PassThroughCalls.def"
#undef PASS_THROUGH

SyscallReturn SyscallHandler::readahead(ThreadContext* t, bool* isError)
{
    SubjectConventions* c = subjectConventions;
    const int fd = int32_t(c->getSyscallArg(t, 1));
    // i386 passes the 64-bit offset low half first.
    const uint64_t offset = (uint64_t(c->getSyscallArg(t, 3)) << 32) | c->getSyscallArg(t, 2);
    return SyscallReturn(rawHostSyscall(isError, SYS_readahead, uint64_t(int64_t(fd)), offset,
                                        c->getSyscallArg(t, 4)));
}

SyscallReturn SyscallHandler::getppid(ThreadContext* t, bool* isError)
{
    const bool ownParent =
        t->cloneKind == CLONE_KIND_VFORK_CHILD || t->cloneKind == CLONE_KIND_OWN_PROCESS;
    if (subjectOutsideParent && !ownParent)
        return 1;
    return SyscallReturn(rawHostSyscall(isError, SYS_getppid));
}

SyscallReturn SyscallHandler::personality(ThreadContext* t, bool* isError)
{
    constexpr uint32_t kQuery = 0xffffffffu;
    constexpr uint32_t kBit = readImpliesExec::kPersonalityBit;
    const uint32_t persona = subjectConventions->getSyscallArg(t, 1);
    // The host keeps the rest; READ_IMPLIES_EXEC there would change the translator's own
    // mappings, not the program's.
    const uint64_t result = rawHostSyscall(isError, SYS_personality,
                                           persona == kQuery ? persona : persona & ~kBit);
    if (*isError)
        return SyscallReturn(result);
    const bool was = readImpliesExec::isSet();
    if (persona != kQuery)
        readImpliesExec::set((persona & kBit) != 0);
    return SyscallReturn((uint32_t(result) & ~kBit) | (was ? kBit : 0));
}
