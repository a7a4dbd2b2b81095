// kill, tkill and tgkill. Once the process has threads that are processes of their own and
// share the translator's memory, such a target must not be stopped or killed while it holds a
// translator lock: the sender then holds every lock, with all host signals blocked, across the
// host call.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "fuse/syscalls-Slinux/SelfSentSignals.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Only SIGKILL and SIGSTOP count, since no handler can put them off until a lock is released. A
// thread that targets itself needs no locks. Zero or a negative target, which kill uses for
// groups, never equals the tid and so takes them.
bool mustHoldTranslatorLocks(ThreadContext* t, int32_t target, uint32_t signo)
{
    return theFuse != nullptr && theFuse->threadsCreated != 0 && uint32_t(target) != t->tid &&
           (signo == SIGKILL || signo == SIGSTOP);
}

// The common end of the three calls. The target serves the decisions made here, while a1 to a3 are
// what the host receives; for tgkill the target is the second of them.
SyscallReturn sendSignal(ThreadContext* t, bool* isError, int32_t target, uint32_t signo,
                         uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3 = 0)
{
    int stopError = 0;
    // When this returns true the stop has been dealt with and no host signal is sent; stopError is
    // then the whole answer, 0 meaning success. The third argument is false for kill and true for
    // the two calls that name a thread.
    if (signo == SIGSTOP &&
        TracerEvents::sendTracerStopForSigstop(t, target, number != SYS_kill, &stopError)) {
        *isError = stopError != 0;
        return SyscallReturn(stopError);
    }
    // Decided once and kept, so that the unlock below always matches the lock.
    const bool holdLocks = mustHoldTranslatorLocks(t, target, signo);
    if (holdLocks)
        lockTranslatorForFork(t, true);
    const uint64_t result = rawHostSyscall(isError, number, a1, a2, a3);
    // Also runs when the host call failed; its result and error flag are already saved.
    if (holdLocks)
        unlockTranslatorAfterFork(t, true);
    return SyscallReturn(result);
}

// Widens with the sign, because kill gives negative ids a meaning of their own: 0xffffffff must
// reach the host as -1 and not as 4294967295.
uint64_t signedArg(ThreadContext* t, unsigned index)
{
    return uint64_t(int64_t(int32_t(subjectConventions->getSyscallArg(t, index))));
}

} // namespace

SyscallReturn SyscallHandler::kill(ThreadContext* thread, bool* isError)
{
    const uint32_t signo = subjectConventions->getSyscallArg(thread, 2);
    // The kernel takes a thread's id for its process; the translator's own threads have none.
    if (isTranslatorOwnThread(int32_t(signedArg(thread, 1)))) {
        *isError = true;
        return ESRCH;
    }
    // A signal to the own process is first offered to holdSentToSelf; if that takes it, the host
    // is not called and the subject sees success. SI_USER marks it as sent by kill, where the
    // thread calls use SI_TKILL.
    if (int32_t(signedArg(thread, 1)) == int32_t(::getpid()) &&
        holdSentToSelf(thread, signo, SI_USER))
        return SyscallReturn(0);
    return sendSignal(thread, isError, int32_t(signedArg(thread, 1)), signo, SYS_kill,
                      signedArg(thread, 1), signo);
}

SyscallReturn SyscallHandler::tkill(ThreadContext* thread, bool* isError)
{
    const uint32_t signo = subjectConventions->getSyscallArg(thread, 2);
    if (isTranslatorOwnThread(int32_t(signedArg(thread, 1)))) {
        *isError = true;
        return ESRCH;
    }
    // Compared with the thread's own id, not the process id: a signal for a sibling thread goes
    // through the host.
    if (uint32_t(signedArg(thread, 1)) == thread->tid && holdSentToSelf(thread, signo, SI_TKILL))
        return SyscallReturn(0);
    return sendSignal(thread, isError, int32_t(signedArg(thread, 1)), signo, SYS_tkill,
                      signedArg(thread, 1), signo);
}

SyscallReturn SyscallHandler::tgkill(ThreadContext* thread, bool* isError)
{
    const uint32_t signo = subjectConventions->getSyscallArg(thread, 3);
    // The thread id is tested only when the group is this process; for any other group the host
    // judges whether the pair exists.
    if (int32_t(signedArg(thread, 1)) == int32_t(::getpid()) &&
        isTranslatorOwnThread(int32_t(signedArg(thread, 2)))) {
        *isError = true;
        return ESRCH;
    }
    // Both ids must be the caller's own before the signal may be held.
    if (int32_t(signedArg(thread, 1)) == int32_t(::getpid()) &&
        uint32_t(signedArg(thread, 2)) == thread->tid && holdSentToSelf(thread, signo, SI_TKILL))
        return SyscallReturn(0);
    // The lock and stop decisions look at the thread, the second argument, while the host still
    // gets the group to check it against.
    return sendSignal(thread, isError, int32_t(signedArg(thread, 2)), signo, SYS_tgkill,
                      signedArg(thread, 1), signedArg(thread, 2), signo);
}
