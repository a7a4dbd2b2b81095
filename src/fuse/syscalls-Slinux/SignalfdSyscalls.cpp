// signalfd and signalfd4: a host signalfd entered with the signalfd kind. The subject's blocked
// signals are blocked on the host too (SignalMaskSyscalls.cpp), so they stay pending there and
// the host signalfd reads them; poll, select and epoll see its readiness as they are.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ReservedSignals.h"
#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/HeldDescriptor.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SubjectSignalSets.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

// SFD_NONBLOCK and SFD_CLOEXEC: the same values on both sides.
constexpr uint32_t kSignalfdFlags = 0x800 | 0x80000;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// As the kernel: the set's size, the set, the flags, then the descriptor (-1 makes one; any
// other must be a signalfd, whose set is replaced).
SyscallReturn makeOrChange(ThreadContext* t, bool* isError, uint32_t flags)
{
    const int fd = int(argument(t, 1));
    const uint32_t maskAddress = argument(t, 2);
    if (argument(t, 3) != kSubjectSigsetBytes)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, maskAddress, kSubjectSigsetBytes, true, false))
        return failSyscall(isError, EFAULT);
    if ((flags & ~kSignalfdFlags) != 0)
        return failSyscall(isError, EINVAL);
    sigset_t mask;
    loadSubjectSigset(maskAddress, kSubjectSigsetBytes, &mask);
    // The translator's own signals never reach the subject's reads. SIGSEGV and SIGBUS stay:
    // the host never holds them for the subject (its own faults need them), so its signalfd
    // finds them pending only in a moment when the translator blocks every signal, and then
    // they are the subject's; sent ones it keeps itself are read through the set here.
    const bool segv = sigismember(&mask, SIGSEGV) == 1;
    const bool bus = sigismember(&mask, SIGBUS) == 1;
    removeReservedSignalsFromMask(&mask, SIG_SETMASK);
    if (segv)
        sigaddset(&mask, SIGSEGV);
    if (bus)
        sigaddset(&mask, SIGBUS);
    if (fd != -1 && !subjectHoldsDescriptor(t, fd))
        return failSyscall(isError, EBADF);
    const SyscallReturn result =
        SyscallReturn(rawHostSyscall(isError, SYS_signalfd4, uint64_t(int64_t(fd)),
                                     reinterpret_cast<uint64_t>(&mask), 8, flags));
    if (*isError || fd != -1)
        return result;
    if (int error = recordNewDescriptor(t, result, kSignalfdDescriptorType, nullptr))
        return failSyscall(isError, error);
    FileIdentityTable::resetEntry(&identityTable, result, 0);
    return result;
}

} // namespace

SyscallReturn SyscallHandler::signalfd(ThreadContext* t, bool* isError)
{
    return makeOrChange(t, isError, 0);
}

SyscallReturn SyscallHandler::signalfd4(ThreadContext* t, bool* isError)
{
    return makeOrChange(t, isError, argument(t, 4));
}
