// The process environment's handlers in the host signal chains: stack growth, writes to
// translated code, alignment faults, the crash catcher and the tracer's signals.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/Slinux-Sx86/RaisedSubjectFault.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/ptrace-Slinux/PtraceSignalSetup.h"
#include "fuse/ptrace-Slinux/ServedAccess.h"
#include "fuse/ptrace-Slinux/TracerEvents.h"
#include "platform/HostFaultInfo.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/CrashSignalPath.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"

#include <sys/resource.h>

namespace {

constexpr int kHighestPreciseLevel = 63;
// The next-instruction slot of the 64-bit PowerPC signal context.
constexpr int kSavedNip = 32;
constexpr uint32_t kInfiniteStackReach = 0x1400000;  // 20 MiB

bool preciseAtHighestLevel()
{
    return preciseExceptionsEnabled && preciseExceptionLevel == kHighestPreciseLevel;
}

uint32_t faultAddress(const siginfo_t* info)
{
    return uint32_t(reinterpret_cast<uintptr_t>(info->si_addr));
}

} // namespace

HandleResponse Fuse::sigHandlerStackExtend(siginfo_t* info, ExceptionState*, ThreadContext* t)
{
    if (preciseAtHighestLevel()) {
        signalManager->removeHandler(t, sigHandlerStackExtend, SLOT_PREFILTERS, SIGSEGV);
        return HANDLE_PASS_ON;
    }
    if (info->si_code != SEGV_MAPERR)
        return HANDLE_PASS_ON;
    struct rlimit limit;
    // The subject's stack limit, kept by the translator (the host's bounds its own stacks).
    heldLimits::get(RLIMIT_STACK, &limit);
    // The limit is 64-bit: one of 4 GiB or more reaches the whole space below the stack.
    const uint64_t reach =
        limit.rlim_cur == RLIM_INFINITY ? kInfiniteStackReach : uint64_t(limit.rlim_cur);
    const uint32_t address = faultAddress(info);
    const uint64_t bottom = getSubjectStackRoot() >= reach ? getSubjectStackRoot() - reach : 0;
    if (address < bottom)
        return HANDLE_PASS_ON;
    return growStackForFault(t, address) ? HANDLE_RETURN : HANDLE_PASS_ON;
}

HandleResponse Fuse::crashCatchPrefilter(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    if (preciseExceptionsEnabled) {
        if (preciseExceptionLevel == kHighestPreciseLevel) {
            signalManager->removeHandler(t, crashCatchPrefilter, SLOT_PREFILTERS, SIGSEGV);
            signalManager->removeHandler(t, crashCatchPrefilter, SLOT_PREFILTERS, SIGBUS);
            return HANDLE_PASS_ON;
        }
    }
    // One sent by kill, tkill or sigqueue is the subject's signal, never a crash.
    if (info->si_code <= 0)
        return HANDLE_PASS_ON;
    catchFatalHostSignal(info->si_signo, info, state);
}

HandleResponse Fuse::crashCatchSubjectHandler(siginfo_t* info, ExceptionState* state,
                                              ThreadContext*)
{
    catchFatalHostSignal(info->si_signo, info, state);
}

HandleResponse Fuse::alignmentFaultHandler(siginfo_t* info, ExceptionState* state,
                                           ThreadContext* t)
{
    if (state == nullptr)
        return HANDLE_PASS_ON;
    const bool misaligned =
        (info->si_signo == SIGBUS && info->si_code == BUS_ADRALN) ||
        (info->si_signo == SIGSEGV &&
         readHostFaultInfo(SIGSEGV, info, state).trap == HOST_TRAP_ALIGNMENT);
    if (!misaligned)
        return HANDLE_PASS_ON;
    interpreterHooks.interpretNextBlock(t);
    return HANDLE_RESTART;
}

HandleResponse Fuse::sigHandlerSMC(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    const int signo = theFuse->subjectSignalFromTarget(info->si_signo);
    const uint64_t address = hostFaultDataAddress(info, state);
    if (info->si_code == SEGV_ACCERR && !isRaisedSubjectFault(info)) {
        endOnAddressCropFailure(t, address, info->si_code, "Fuse::sigHandlerSMC");
        t->cachedPartition = nullptr;
        lockSubjectRegions(t);
        const bool handled = theFuse->handleCodeWriteFault(t, faultAddress(info));
        unlockSubjectRegions(t);
        if (handled) {
            interpreterHooks.interpretNextBlock(t);
            return HANDLE_RESTART;
        }
    } else if (info->si_code == SEGV_MAPERR) {
        endOnAddressCropFailure(t, address, info->si_code, "Fuse::sigHandlerSMC");
        if (growStackForFault(t, faultAddress(info)))
            return HANDLE_RESTART;
    }
    // A sent SIGSEGV: ignored, it is gone; blocked, it waits until the mask lets it in.
    if (signo == SIGSEGV && info->si_code <= 0) {
        if (t->signalActions->handlerOf(SIGSEGV, t) == SubjectSignalActionTable::kHandlerIgnore)
            return HANDLE_RESTART;
        // Under a wait's mask (sigsuspend) while it ends.
        const sigset_t* mask =
            t->useSuspendSavedMask != 0 ? &t->suspendSavedMask : &t->subjectSignalMask;
        if (sigismember(mask, SIGSEGV) == 1) {
            HeldSubjectSignals::parkOrPass(t, info);
            return HANDLE_RESTART;
        }
    }
    return HANDLE_PASS_ON;
}

HandleResponse Fuse::ptraceStopSegvPrefilter(siginfo_t* info, ExceptionState* state,
                                             ThreadContext* t)
{
    // The listener reading or writing memory for a stopped thread's request: the fault is the
    // request's, which answers EIO.
    if (state != nullptr && info != nullptr && info->si_code > 0 &&
        ServedAccess::activeOnThisThread())
        ServedAccess::abandon();
    // A thread parked for its tracer has every signal blocked; one that reaches it all the
    // same (the tracer-stop signal sent again) is settled here: the thread is stopped already.
    if (t != nullptr && isStoppedForTracer(t))
        return HANDLE_RETURN;
    return HANDLE_PASS_ON;
}

HandleResponse Fuse::ptraceRestartHandler(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    return PtraceSignalSetup::handleTracerStop(info, state, t);
}

HandleResponse Fuse::tracedChildStopPrefilter(siginfo_t* info, ExceptionState*, ThreadContext* t)
{
    // A host stop of a host-traced thread belongs to the ptrace emulation, which continues it;
    // the subject hears of the thread's stops through its tracee's reports.
    PtraceStatus* status = t != nullptr ? t->ptraceStatus : nullptr;
    if (status == nullptr || info == nullptr || info->si_code != CLD_TRAPPED ||
        status->tracedChildProcess(int32_t(info->si_pid)) == -1)
        return HANDLE_PASS_ON;
    TracerEvents::pollTracedChildren(status, t);
    return HANDLE_RETURN;
}

HandleResponse Fuse::wakeupSignalPrefilter(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    // The subject's own signal of that number goes on to its chain.
    if (info != nullptr && !HostSignals::isInterruptProd(info))
        return HANDLE_PASS_ON;
    // A tracee's report cuts the tracer's host wait short (EINTR), so that the wait emulation
    // looks at its queue again; the signal itself is settled here.
    if (t != nullptr && t->ptraceStatus != nullptr && t->ptraceStatus->inHostWait != 0) {
        // The wait's host call is cut short here: a handler that just returns would let the
        // host take it up again, and the tracer would never look at its queue. One that comes
        // before the call leaves the flag the wait looks at right before its `sc`.
        t->ptraceStatus->waitProdded = 1;
        uint32_t kind = 0;
        if (state != nullptr &&
            KnownFaultSiteTable::find(uint64_t(state->uc_mcontext.gp_regs[kSavedNip]), &kind) &&
            kind == KnownFaultSiteTable::kInterruptibleSyscall &&
            preciseMechanismServices.skipInterruptedHostSyscall != nullptr) {
            preciseMechanismServices.skipInterruptedHostSyscall(t, state);
            return HANDLE_RETURN;
        }
    }
    if (preciseExceptionsEnabled &&
        (preciseExceptionLevel == 1 || preciseExceptionLevel == kHighestPreciseLevel))
        return HANDLE_PASS_ON;
    return HANDLE_RETURN;
}
