// Waiting for signals and sending one with data: rt_sigsuspend, sigsuspend, rt_sigtimedwait (in
// both widths), rt_sigqueueinfo, rt_tgsigqueueinfo and alarm.
#include "fuse/syscalls-Slinux/BlockedSignalWaits.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SelfSentSignals.h"
#include "fuse/syscalls-Slinux/SubjectSignalSets.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ReservedSignals.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "platform/HostSignals.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/HostPendingSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ReapedChildren.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint64_t kHostAlarm = 27;
constexpr uint64_t kHostRtSigqueueinfo = 177;
constexpr uint64_t kHostRtSigsuspend = 178;
constexpr uint32_t kSiginfoBytes = 128;

uint32_t arg(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t hostAddress(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

SyscallReturn suspendWithMask(ThreadContext* t, bool* isError, const sigset_t& mask)
{
    if (preciseExceptionsEnabled && t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        t->partitionRestart = 1;
    }
    // A parked signal the wait's mask lets in ends it at once, its handler run under that mask;
    // the host's pending ones are ordered with them.
    if (preciseExceptionsEnabled) {
        sigset_t all;
        sigfillset(&all);
        HostPendingSignals::absorbOpened(t, &all, &mask);
    }
    if (preciseExceptionsEnabled && HeldSubjectSignals::releaseParked(t, &mask)) {
        t->suspendSavedMask = mask;
        dropUnblockableSignals(&t->suspendSavedMask);
        t->useSuspendSavedMask = 1;
        return failSyscall(isError, EINTR);
    }
    sigset_t host = mask;
    removeReservedSignalsFromMask(&host, SIG_SETMASK);
    openSentFaultSignals(&host);
    reapedChildren::openChildSignal(t, &host);
    // A tracer attaches to the threads that announced themselves before it sleeps, and a
    // tracee's report (signal 63) wakes it, also one that comes after that look.
    PtraceStatus* ptrace = t->ptraceStatus;
    if (ptrace != nullptr) {
        ptrace->waitProdded = 0;
        ptrace->inHostWait = 1;
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    }
    TracerEvents::serviceAttachRequests(ptrace, t);
    uint64_t result = 0;
    BlockedSignalWait blocked(t, mask);
    do {
        *isError = false;
        if (ptrace != nullptr)
            interruptibleHostWait(&result, isError, t, &ptrace->waitProdded, kHostRtSigsuspend,
                                  hostAddress(&host), 8, 0, 0, 0);
        else
            interruptibleHostSyscall2(&result, isError, t, kHostRtSigsuspend, hostAddress(&host),
                                      8);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        // A tracee's report ends the wait for the tracer to look at its queue.
    } while ((ptrace == nullptr || ptrace->waitProdded == 0) && blocked.goesOn(*isError, result));
    if (ptrace != nullptr)
        ptrace->inHostWait = 0;
    // The wait's own restart of the partition (above) is no sign that a handler ran already:
    // the signal that ended the wait is still pending then.
    if (preciseExceptionsEnabled && t->signalPending != 0 &&
        !HostSignals::isInterruptProd(&t->pendingSigInfo)) {
        // The signal that ended the wait runs its handler under the wait's mask, while its
        // frame records the thread's own.
        t->suspendSavedMask = mask;
        dropUnblockableSignals(&t->suspendSavedMask);
        t->useSuspendSavedMask = 1;
    }
    return SyscallReturn(result);
}

SyscallReturn waitForSignal(ThreadContext* thread, bool* isError, TimeWidth width)
{
    const uint32_t setAddress = arg(thread, 1);
    const uint32_t infoAddress = arg(thread, 2);
    const uint32_t timeoutAddress = arg(thread, 3);
    if (arg(thread, 4) != kSubjectSigsetBytes)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(thread, setAddress, kSubjectSigsetBytes, true, false))
        return failSyscall(isError, EFAULT);
    if (infoAddress != 0 &&
        !theFuse->validateSubjectRange(thread, infoAddress, kSiginfoBytes, false, true))
        return failSyscall(isError, EFAULT);
    if (timeoutAddress != 0 &&
        !theFuse->validateSubjectRange(thread, timeoutAddress, timespecBytes(width), true, false))
        return failSyscall(isError, EFAULT);
    sigset_t set;
    loadSubjectSigset(setAddress, kSubjectSigsetBytes, &set);
    struct timespec timeout;
    if (timeoutAddress != 0)
        loadSubjectTimespec(timeoutAddress, width, &timeout);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // Those pending already are taken in the kernel's order from the translator's tables, the
    // host's among them: the thread's own first, then the process's.
    HostPendingSignals::absorb(thread, &set);
    if (HeldSubjectSignals::takeParked(thread, &set, &info)) {
        if (infoAddress != 0)
            Fuse::putSiginfo(infoAddress, &info);
        return SyscallReturn(uint32_t(HeldSubjectSignals::plainNumber(&info)));
    }
    uint64_t result = 0;
    // The thread's blocked signals outside the set do not end the wait: they stay pending.
    sigset_t outside;
    sigset_t notSet;
    sigfillset(&notSet);
    for (int signo = 1; signo < NSIG; ++signo) {
        if (sigismember(&set, signo) == 1)
            sigdelset(&notSet, signo);
    }
    sigandset(&outside, &thread->subjectSignalMask, &notSet);
    BlockedSignalWait blocked(thread, outside);
    const WaitDeadline deadline(timeoutAddress != 0 ? &timeout : nullptr);
    for (;;) {
        *isError = false;
        interruptibleHostSyscall4(&result, isError, thread, HOST_NR_rt_sigtimedwait,
                                  hostAddress(&set), infoAddress != 0 ? hostAddress(&info) : 0,
                                  timeoutAddress != 0 ? hostAddress(&timeout) : 0, 8);
        if (!blocked.goesOn(*isError, result))
            break;
        if (timeoutAddress != 0)
            timeout = deadline.left();
    }
    if (*isError || thread->restartSyscall != 0)
        return SyscallReturn(result);
    // The host's mask leaves SIGCHLD open while the subject's action reaps children, and the
    // wait takes it before the translator can reap: reaped here.
    if (result == SIGCHLD)
        reapedChildren::reapEnded(thread);
    if (infoAddress != 0)
        Fuse::putSiginfo(infoAddress, &info);
    return SyscallReturn(result);
}

} // namespace

SyscallReturn SyscallHandler::rt_sigsuspend(ThreadContext* thread, bool* isError)
{
    const uint32_t address = arg(thread, 1);
    if (arg(thread, 2) != kSubjectSigsetBytes)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(thread, address, kSubjectSigsetBytes, true, false))
        return failSyscall(isError, EFAULT);
    sigset_t mask;
    loadSubjectSigset(address, kSubjectSigsetBytes, &mask);
    return suspendWithMask(thread, isError, mask);
}

SyscallReturn SyscallHandler::sigsuspend(ThreadContext* thread, bool* isError)
{
    // The old call takes the mask itself (signals 1 to 32) in EDX.
    sigset_t mask;
    sigemptyset(&mask);
    setHostSetWord(&mask, 0, arg(thread, 3));
    return suspendWithMask(thread, isError, mask);
}

SyscallReturn SyscallHandler::rt_sigtimedwait(ThreadContext* thread, bool* isError)
{
    return waitForSignal(thread, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::rt_sigtimedwait_time64(ThreadContext* thread, bool* isError)
{
    return waitForSignal(thread, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::rt_sigqueueinfo(ThreadContext* thread, bool* isError)
{
    const uint32_t infoAddress = arg(thread, 3);
    if (!theFuse->validateSubjectRange(thread, infoAddress, kSiginfoBytes, true, false))
        return failSyscall(isError, EFAULT);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    Fuse::getSiginfo(&info, infoAddress);
    // The record's code says whom it is for: only SI_QUEUE is taken for the process here.
    const int32_t process = int32_t(arg(thread, 1));
    if (process == int32_t(::getpid()) && info.si_code == SI_QUEUE) {
        siginfo_t held = info;
        held.si_signo = int(arg(thread, 2));
        if (holdSignalSentToSelf(thread, &held))
            return SyscallReturn(0);
    }
    const uint64_t result =
        rawHostSyscall(isError, kHostRtSigqueueinfo, uint64_t(int64_t(int32_t(arg(thread, 1)))),
                       uint64_t(arg(thread, 2)), hostAddress(&info));
    return SyscallReturn(result);
}

// The same record for one thread of a process; the translator's own threads are none of the
// subject's.
SyscallReturn SyscallHandler::rt_tgsigqueueinfo(ThreadContext* thread, bool* isError)
{
    const int32_t process = int32_t(arg(thread, 1));
    const int32_t target = int32_t(arg(thread, 2));
    const uint32_t infoAddress = arg(thread, 4);
    if (process == int32_t(::getpid()) && isTranslatorOwnThread(target))
        return failSyscall(isError, ESRCH);
    if (!theFuse->validateSubjectRange(thread, infoAddress, kSiginfoBytes, true, false))
        return failSyscall(isError, EFAULT);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    Fuse::getSiginfo(&info, infoAddress);
    const uint64_t result = rawHostSyscall(isError, SYS_rt_tgsigqueueinfo, uint64_t(int64_t(process)),
                                           uint64_t(int64_t(target)), uint64_t(arg(thread, 3)),
                                           hostAddress(&info));
    return SyscallReturn(result);
}

SyscallReturn SyscallHandler::alarm(ThreadContext* thread, bool* isError)
{
    return SyscallReturn(rawHostSyscall(isError, kHostAlarm, arg(thread, 1)));
}
