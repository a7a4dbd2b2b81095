// Host faults that the fully precise mechanism settles inside the translator once the precise
// subject state is known: misaligned accesses, writes to translated code, stack growth, and
// faults the subject blocks or ignores.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux-Sx86/RaisedSubjectFault.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "platform/TracerStopSignal.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/CrashSignalPath.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"


namespace {

[[noreturn]] void resumeAt(ThreadContext* t, SubjectExecutionState state)
{
    const uint64_t word = state.stateWord & ~SubjectExecutionState::kRestartedBit;
    resumeRunLoop(&t->resumePoint, state.subjectAddress(), &word);
}

uint32_t faultAddress(const siginfo_t* info)
{
    return uint32_t(reinterpret_cast<uintptr_t>(info->si_addr));
}

// The SIGSEGV rules; returns only when the fault is not settled here.
void filterSegv(ThreadContext* t, SubjectExecutionState state, ExceptionState* context,
                siginfo_t* info)
{
    // The tracer's stop request is no fault: its own handler takes it.
    if (TracerStopSignal::matches(info, t->ptraceStatus != nullptr ? t->ptraceStatus->tracerProcess
                                                                   : -1))
        return;
    const uint64_t address = Fuse::hostFaultDataAddress(info, context);
    if (info->si_code == SEGV_ACCERR && !isRaisedSubjectFault(info)) {
        Fuse::endOnAddressCropFailure(t, address, info->si_code, "Fuse::filterPreciseSignal");
        t->cachedPartition = nullptr;
        lockSubjectRegions(t);
        const bool handled = theFuse->handleCodeWriteFault(t, faultAddress(info));
        unlockSubjectRegions(t);
        if (handled)
            resumeAt(t, state);
    } else if (info->si_code == SEGV_MAPERR) {
        Fuse::endOnAddressCropFailure(t, address, info->si_code, "Fuse::filterPreciseSignal");
        if (Fuse::growStackForFault(t, faultAddress(info)))
            resumeAt(t, state);
    } else if (info->si_code <= 0 && t->signalActions->handlerOf(SIGSEGV, t) ==
                                         SubjectSignalActionTable::kHandlerIgnore) {
        resumeAt(t, state);
    }
    if (sigismember(&t->subjectSignalMask, SIGSEGV) != 1)
        return;
    // A blocked fault: one that was sent waits until the mask lets it in, a real one ends the
    // process.
    if (info->si_code <= 0) {
        HeldSubjectSignals::parkOrPass(t, info);
        resumeAt(t, state);
    }
    if (FU_OPT_CRASH_CATCH)
        catchFatalHostSignal(SIGSEGV, info, context);
    raise(SIGSEGV);
}

} // namespace

bool Fuse::filterPreciseSignal(ThreadContext* t, int, SubjectExecutionState state,
                               ExceptionState* context, siginfo_t* info)
{
    const int signo = info->si_signo & 0xff;
    if (signo == SIGBUS) {
        if (info->si_code == BUS_ADRALN) {
            interpreterHooks.interpretNextBlock(t);
            resumeAt(t, state);
        }
        return false;
    }
    if (signo == SIGSEGV) {
        filterSegv(t, state, context, info);
        return false;
    }
    if (t->signalActions->handlerOf(signo, t) > SubjectSignalActionTable::kHandlerIgnore)
        return false;
    // Default or ignored: a traced thread stops for its tracer in the chain's error slot.
    if (tracerPidOf(t) != -1)
        return false;
    if (signo == SIGILL || signo == SIGFPE)
        catchFatalHostSignal(signo, info, context);
    ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                     "Fuse::deliverSignal: Unaccounted for signal: 0x%x\n",
                                     unsigned(info->si_signo));
    return false;
}
