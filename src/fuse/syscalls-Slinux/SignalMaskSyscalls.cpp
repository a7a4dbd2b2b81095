// The subject's signal mask and pending set: rt_sigprocmask, sigprocmask, sgetmask, ssetmask,
// rt_sigpending and sigpending. The host mask of the thread follows the subject's, less the
// signals the translator keeps deliverable for itself.
#include "fuse/syscalls-Slinux/SubjectHostMask.h"
#include "fuse/syscalls-Slinux/SubjectSignalSets.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ReservedSignals.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/HostPendingSignals.h"
#include "subjectMachineStateManager/common/ReapedChildren.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>

namespace {

constexpr uint64_t kHostRtSigpending = 175;

uint32_t arg(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

} // namespace

int setHostMaskFor(ThreadContext* t, const sigset_t& wanted)
{
    sigset_t host = wanted;
    removeReservedSignalsFromMask(&host, SIG_SETMASK);
    openSentFaultSignals(&host);
    reapedChildren::openChildSignal(t, &host);
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, HOST_NR_rt_sigprocmask, SIG_SETMASK,
                                           reinterpret_cast<uint64_t>(&host), 0, 8);
    return failed ? int(result) : 0;
}

namespace {

// Makes `wanted` the subject mask, unless a subject signal waits for the thread: then the call
// ends with EINTR and is made again once the signal has been delivered under the old mask.
int installSubjectMask(ThreadContext* t, const sigset_t& wanted)
{
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    if (t->signalPending != 0) {
        t->restartSyscall = 1;
        SignalManager::restoreAllSignals(&saved);
        return EINTR;
    }
    // What the host holds of the signals now let in joins what the translator holds, each with
    // its class, so that they are taken in the kernel's order: the thread's own first.
    HostPendingSignals::absorbOpened(t, &t->subjectSignalMask, &wanted);
    const int error = setHostMaskFor(t, wanted);
    if (error != 0) {
        SignalManager::restoreAllSignals(&saved);
        return error;
    }
    t->subjectSignalMask = wanted;
    dropUnblockableSignals(&t->subjectSignalMask);
    return 0;
}

sigset_t combined(const sigset_t& old, const sigset_t& set, int how)
{
    sigset_t result = old;
    for (unsigned word = 0; word < sizeof(sigset_t) / 8; ++word) {
        const uint64_t a = hostSetWord(old, word);
        const uint64_t b = hostSetWord(set, word);
        setHostSetWord(&result, word, how == SIG_BLOCK ? a | b : how == SIG_UNBLOCK ? a & ~b : b);
    }
    return result;
}

SyscallReturn changeBlockedSignals(ThreadContext* t, bool* isError, int how, uint32_t setAddress,
                                   uint32_t oldAddress, uint32_t bytes)
{
    if (setAddress != 0 && !theFuse->validateSubjectRange(t, setAddress, bytes, true, false))
        return failSyscall(isError, EFAULT);
    if (oldAddress != 0 && !theFuse->validateSubjectRange(t, oldAddress, bytes, false, true))
        return failSyscall(isError, EFAULT);
    const sigset_t old = t->subjectSignalMask;
    if (setAddress != 0) {
        if (how != SIG_BLOCK && how != SIG_UNBLOCK && how != SIG_SETMASK)
            return failSyscall(isError, EINVAL);
        sigset_t set;
        loadSubjectSigset(setAddress, bytes, &set);
        if (bytes < kSubjectSigsetBytes && how == SIG_SETMASK) {
            // The older call sets signals 1 to 32 only; 33 to 64 stay as they are.
            setHostSetWord(&set, 0, (hostSetWord(old, 0) & ~0xffffffffull) | hostSetWord(set, 0));
        }
        const int error = installSubjectMask(t, combined(old, set, how));
        if (error != 0)
            return failSyscall(isError, error);
    }
    if (oldAddress != 0)
        storeSubjectSigset(oldAddress, bytes, old);
    return 0;
}

SyscallReturn pendingSignals(ThreadContext* t, bool* isError, uint32_t address, uint32_t bytes)
{
    // No bytes to give: the address is never touched, as by Linux.
    if (bytes != 0 && !theFuse->validateSubjectRange(t, address, bytes, false, true))
        return failSyscall(isError, EFAULT);
    // The host set is read whole: on a big-endian host a 4-byte read would give the upper half.
    sigset_t pending;
    sigemptyset(&pending);
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, kHostRtSigpending,
                                           reinterpret_cast<uint64_t>(&pending), 8);
    if (failed)
        return failSyscall(isError, int(result));
    t->heldSubjectSignals.addParkedTo(&pending);
    storeSubjectSigset(address, bytes, pending);
    return 0;
}

} // namespace

SyscallReturn SyscallHandler::rt_sigprocmask(ThreadContext* thread, bool* isError)
{
    if (arg(thread, 4) != kSubjectSigsetBytes)
        return failSyscall(isError, EINVAL);
    return changeBlockedSignals(thread, isError, int(arg(thread, 1)), arg(thread, 2),
                                arg(thread, 3), kSubjectSigsetBytes);
}

SyscallReturn SyscallHandler::sigprocmask(ThreadContext* thread, bool* isError)
{
    return changeBlockedSignals(thread, isError, int(arg(thread, 1)), arg(thread, 2),
                                arg(thread, 3), 4);
}

SyscallReturn SyscallHandler::sgetmask(ThreadContext* thread, bool*)
{
    return SyscallReturn(lowSignals(thread->subjectSignalMask));
}

SyscallReturn SyscallHandler::ssetmask(ThreadContext* thread, bool* isError)
{
    const uint32_t previous = lowSignals(thread->subjectSignalMask);
    sigset_t wanted;
    sigemptyset(&wanted);
    setHostSetWord(&wanted, 0, arg(thread, 1));
    const int error = setHostMaskFor(thread, wanted);
    if (error != 0)
        return failSyscall(isError, error);
    thread->subjectSignalMask = wanted;
    dropUnblockableSignals(&thread->subjectSignalMask);
    return SyscallReturn(previous);
}

SyscallReturn SyscallHandler::rt_sigpending(ThreadContext* thread, bool* isError)
{
    const uint32_t bytes = arg(thread, 2);
    if (bytes > kSubjectSigsetBytes)
        return failSyscall(isError, EINVAL);
    return pendingSignals(thread, isError, arg(thread, 1), bytes);
}

SyscallReturn SyscallHandler::sigpending(ThreadContext* thread, bool* isError)
{
    return pendingSignals(thread, isError, arg(thread, 1), 4);
}
