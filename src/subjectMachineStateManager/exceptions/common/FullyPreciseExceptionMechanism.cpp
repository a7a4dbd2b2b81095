// The fully precise mechanism: its operations, the interrupt signal's handler and the search
// for the precise point of a host signal.
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostExceptionFlags.h"
#include "platform/HostSignals.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/AsynchronousSignalMask.h"
#include "subjectMachineStateManager/common/CrashSignalPath.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/ReapedChildren.h"
#include "subjectMachineStateManager/common/SignalDeliveryHooks.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"

#include <string.h>

namespace {

constexpr uint64_t kKernelSigsetSize = 8;
constexpr int kNip = 32;
constexpr int kBlockRegister = 3;
constexpr int kSiKernel = 0x80;
constexpr uint32_t kFullyPreciseLevel = 63;

void setHostMask(const sigset_t* set, const char* caller)
{
    bool isError = false;
    rawHostSyscall(&isError, HOST_NR_rt_sigprocmask, SIG_SETMASK,
                   reinterpret_cast<uint64_t>(set), 0, kKernelSigsetSize);
    if (isError)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "%s: sigprocmask failed", caller);
}

void blockEverySignal(const char* caller)
{
    sigset_t all;
    sigfillset(&all);
    setHostMask(&all, caller);
}

// Subject code (generated code, a substitute, the interpreter) never runs with a fault blocked
// that the translator must catch: the first guard, stack-growth or consistency fault there would
// end the process. Every signal that lands in subject code checks the mask it came in under.
// (An interruptible host call waits under the subject's temporary mask, which may block any
// fault but SIGSEGV and SIGBUS: there only those two are checked.)
void checkSubjectCodeMask(const ExceptionState* state, const ThreadContext* t)
{
    if (t->inTranslator != 0)
        return;
    const sigset_t* mask = &state->uc_sigmask;
    const bool blocked =
        preciseMechanismServices.inGeneratedCode(state->uc_mcontext.gp_regs[kNip])
            ? blocksTranslatorFaults(mask, &t->subjectSignalMask)
            : sigismember(mask, SIGSEGV) == 1 || sigismember(mask, SIGBUS) == 1;
    if (!blocked)
        return;
    ErrorReporterTamber::reportError(
        SEVERITY_FATAL, ERROR_TYPE_GENERAL,
        "FullyPreciseExceptionMechanism: subject code ran with fault signals blocked at 0x%llx",
        static_cast<unsigned long long>(state->uc_mcontext.gp_regs[kNip]));
}

// Tells a thread that waits for the interrupted ones that this one has left generated code.
void stampInterrupt(ThreadContext* t)
{
    if (threadManager != nullptr)
        __atomic_store_n(&t->interruptStamp, uint32_t(threadManager->interruptWord()),
                         __ATOMIC_RELEASE);
}

// A fault cannot wait: rerun with signals blocked, the host would end the process without a
// word, and stepping it would only fault again inside the handler.
[[noreturn]] void crashOnFault(siginfo_t* info, ExceptionState* state)
{
    catchFatalHostSignal(info->si_signo, info, state);
}

// The pending slot, when a signal comes while another already waits: the kernel would hold
// both, and dropping one loses a wake-up (a SIGTERM replaced by a SIGCHLD left a shell asleep in
// sigsuspend). The thread keeps it beside the waiting one, in the kernel's order; a standard
// signal merges with its waiting twin, and the interrupt signal adds nothing to a pending one.
// Kept in the thread, never sent back to the host: a fault number sent by kill stays open under
// the deferral's mask and would come straight back, and a signal the translator raised (a trap)
// cannot go back at all.
void keepDeferredSignal(const siginfo_t* info, ThreadContext* t)
{
    HeldSubjectSignals::add(t, info);
}

// Step 6: the signal waits until the thread next leaves translator code. The host context's
// mask keeps every other asynchronous signal out until then, but never a fault: translator code
// touches subject memory too (system calls, the interpreter, code-write and consistency faults,
// stack growth), and a fault blocked there ends the whole process without a word. `goesOn` is
// for a thread that goes on running generated code: the interrupt signal stays deliverable as
// well, since a loop that never calls the translator would otherwise keep the signal waiting
// for ever, and a thread that stops every other one prods again until the prod lands where it
// can be taken. An interrupt signal never replaces a pending signal: it carries nothing, and
// taking the pending one brings the thread out of generated code as well. A signal that would end
// the process with no handler run (SIGTERM from outside, say) stays open too: the thread may be
// long in translator code, or never leave it, and nothing of it runs.
void deferSignal(siginfo_t* info, ExceptionState* state, ThreadContext* t, bool goesOn)
{
    sigfillset(&state->uc_sigmask);
    openFaultSignals(&state->uc_sigmask);
    processEndingSignals::openIn(&state->uc_sigmask, &t->subjectSignalMask);
    if (goesOn)
        sigdelset(&state->uc_sigmask, INTERP_ONLY_SIGNAL);
    keepDeferredSignal(info, t);
    // The thread goes back to this mask, not its run mask: its next way into subject code
    // sets the run mask again.
    t->runMaskStale = 1;
    if (t->inTranslator != 0 && HostSignals::isInterruptProd(info))
        stampInterrupt(t);
}

// An earlier signal, deferred while the thread ran generated code, is still pending when this
// one finds a precise point: for the subject both are pending, so this one is kept beside it as
// the kernel would keep it (a standard twin merges, a real-time one queues behind its earlier
// instances) and the first in the kernel's order is taken here. Sent back to the host instead, it
// came again after the pending one's delivery: twice, or behind later instances. A fault needs
// no copy, since its instruction runs again from the precise point.
void takeEarlierPendingSignal(siginfo_t* info, ThreadContext* t)
{
    if (FullyPreciseExceptionMechanism::isInstructionFault(info)) {
        memcpy(info, &t->pendingSigInfo, sizeof *info);
        t->signalPending = 0;
        return;
    }
    HeldSubjectSignals::exchange(t, info);
}

// A substitute or an interpreted instruction may change part of the x87 or other state before
// its next subject access (FRSTOR fills the registers after loading the environment). A fault
// there runs the instruction again from its start; a sent signal is taken once the instruction
// is whole (the interpreter's next boundary, the block's exit), never from a state that is half
// of one and half of the other.
bool changesStateAroundAccess(uint32_t kind)
{
    return kind == KnownFaultSiteTable::kPageMappedAccess ||
           kind == KnownFaultSiteTable::kFencedAccess ||
           kind == KnownFaultSiteTable::kInterpreterAccess;
}

// At a precise point of its block: the subject registers from the target registers, and the
// state the block's fault data gives for that point. The cache lives on the signal stack (no
// allocation inside a handler).
__attribute__((noinline)) bool mapPrecisePoint(ExceptionState* state, ThreadContext* t,
                                               SubjectExecutionState* out)
{
    if (subjectRectificationTable == nullptr)
        return false;
    FaultMapCache cache;
    if (!subjectRectificationTable->isPrecisePoint(state, &cache))
        return false;
    copyTargetRegistersToSubjectState(state, t->registerBlock);
    *out = subjectRectificationTable->getSubjectExecutionState(t, state, &cache);
    return true;
}

} // namespace

FullyPreciseExceptionMechanism::FullyPreciseExceptionMechanism(bool preciseMode, ThreadContext* t)
{
    preciseExceptionsEnabled = true;
    preciseExceptionLevel = preciseMode ? kFullyPreciseLevel : 0;
    if (signalManager == nullptr ||
        signalManager->installHostHandler(t, INTERP_ONLY_SIGNAL, SLOT_TARGET_HANDLERS,
                                          handleInterpOnlySignal) != 0)
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "FullyPreciseExceptionMechanism:Failed to register to handle INTERP_ONLY_SIGNAL\n");
}

bool FullyPreciseExceptionMechanism::isInstructionFault(const siginfo_t* info)
{
    switch (info->si_signo) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
        return info->si_code > 0 && info->si_code != kSiKernel;
    default:
        return false;
    }
}

void FullyPreciseExceptionMechanism::handleSignal(ThreadContext* t, siginfo_t* info,
                                                  ExceptionState* state)
{
    signalManager->handleSignalPreciseMode(t, info, state);
}

void FullyPreciseExceptionMechanism::deliverHostSignal(siginfo_t* info, ExceptionState* state,
                                                       ThreadContext* t)
{
    const bool fault = isInstructionFault(info);
    checkSubjectCodeMask(state, t);
    if (t->inTranslator != 0) {
        if (fault)
            crashOnFault(info, state);
        deferSignal(info, state, t, false);
        return;
    }
    SubjectExecutionState s(SubjectMachineStateManagerConfig::initialPrecisionStateBits(), 0);
    // The interpreter lives on this (signal) stack: the handler may have interrupted malloc.
    alignas(16) unsigned char stepperStorage[kTargetInterpreterStorageSize];
    TargetInterpreter* stepper = nullptr;
    for (;;) {
        uint64_t pc = state->uc_mcontext.gp_regs[kNip];
        uint32_t kind = 0;
        if (KnownFaultSiteTable::find(pc, &kind)) {
            if (!fault && changesStateAroundAccess(kind)) {
                if (stepper != nullptr)
                    stepper->~TargetInterpreter();
                deferSignal(info, state, t, true);
                return;
            }
            switch (kind) {
            case KnownFaultSiteTable::kPageMappedAccess:
            case KnownFaultSiteTable::kFencedAccess:
                // The fenced accessors keep the registers as current as the page-mapped ones;
                // one that reaches here faulted on a page the subject does not have.
                s = preciseMechanismServices.frontEndState(t);
                break;
            case KnownFaultSiteTable::kInterpreterAccess:
            case KnownFaultSiteTable::kInterpreterFetch:
                releaseInterpreterLockOf(t);
                s = preciseMechanismServices.interpreterState(t);
                if (kind == KnownFaultSiteTable::kInterpreterFetch && fault &&
                    preciseMechanismServices.interpreterFetchFaultAddress != nullptr)
                    info->si_addr = reinterpret_cast<void*>(uintptr_t(
                        preciseMechanismServices.interpreterFetchFaultAddress(t)));
                break;
            case KnownFaultSiteTable::kBlockInR3: {
                const BasicBlock* block =
                    reinterpret_cast<const BasicBlock*>(state->uc_mcontext.gp_regs[kBlockRegister]);
                s = SubjectExecutionState(block);
                copyTargetRegistersToSubjectState(state, t->registerBlock);
                break;
            }
            case KnownFaultSiteTable::kInterruptibleSyscall:
                if (fault)
                    crashOnFault(info, state);
                preciseMechanismServices.skipInterruptedHostSyscall(t, state);
                t->inTranslator = 1;
                break;
            case KnownFaultSiteTable::kAfterInterruptibleSyscall:
            case KnownFaultSiteTable::kDeferred:
                if (fault)
                    crashOnFault(info, state);
                t->inTranslator = 1;
                break;
            default:
                ErrorReporterTamber::reportError(
                    SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                    "FullyPreciseExceptionMechanism::deliverSignal bad specialType=%d @ 0x%llx!\n",
                    int(kind), static_cast<unsigned long long>(pc));
            }
            break;
        }
        if (preciseMechanismServices.inGeneratedCode(pc) && mapPrecisePoint(state, t, &s))
            break;
        if (fault)
            crashOnFault(info, state);
        if (stepper == nullptr)
            stepper = preciseMechanismServices.createTargetInterpreter(stepperStorage,
                                                                       sizeof stepperStorage);
        if (stepper == nullptr) {
            // No way to step to a precise point: the signal waits for the thread's next call
            // into the translator.
            deferSignal(info, state, t, true);
            return;
        }
        stepper->step(t, state);
        if (stepper->getStopType() != 0) {
            // The instruction cannot be stepped (a reservation, a page the subject may not
            // touch, a system call, or a word the stepper does not know, say in the C
            // library): stepping it again would stop again for ever. The thread runs it itself
            // and the signal waits for its next call into the translator.
            stepper->~TargetInterpreter();
            deferSignal(info, state, t, true);
            return;
        }
        if (t->inTranslator != 0)
            break;
    }
    if (stepper != nullptr)
        stepper->~TargetInterpreter();
    if (t->inTranslator == 0) {
        // The handler runs with the FPSCR the host gave it; the x87 flags that the subject's
        // double arithmetic raised are in the interrupted context's, which the frame must show.
        uint64_t fpscr;
        memcpy(&fpscr, &state->uc_mcontext.fp_regs[32], sizeof fpscr);
        raiseHostExceptionFlagsFromImage(fpscr);
        t->pendingState = s;
        if (t->signalPending != 0)
            takeEarlierPendingSignal(info, t);
        return;
    }
    deferSignal(info, state, t, false);
}

int FullyPreciseExceptionMechanism::deliverSignal(siginfo_t* info, ExceptionState* state,
                                                  ThreadContext* t)
{
    int signo = signalDeliveryHooks.subjectSignalFromTarget(info->si_signo);
    return signalDeliveryHooks.setupSignalFrame(t, signo, t->pendingState, state, info);
}

void FullyPreciseExceptionMechanism::restartRunLoop(ThreadContext* t, SubjectExecutionState state)
{
    blockEverySignal("virtual void FullyPreciseExceptionMechanism::restartRunLoop(ThreadContext*, "
                     "SubjectExecutionState)");
    uint64_t stateWord = state.stateWord;
    resumeRunLoop(&t->resumePoint, state.subjectAddress(), &stateWord);
}

void FullyPreciseExceptionMechanism::runMaskOf(const ThreadContext* t, sigset_t* mask)
{
    *mask = t->subjectSignalMask;
    // The translator's own: it must always be able to interrupt a thread and see its faults.
    sigdelset(mask, INTERP_ONLY_SIGNAL);
    sigdelset(mask, SIGBUS);
    sigdelset(mask, SIGSEGV);
    openSentFaultSignals(mask);
    reapedChildren::openChildSignal(const_cast<ThreadContext*>(t), mask);
}

int FullyPreciseExceptionMechanism::setRunMask(ThreadContext* t)
{
    sigset_t mask;
    runMaskOf(t, &mask);
    t->runMaskStale = 0;
    setHostMask(&mask, "virtual void FullyPreciseExceptionMechanism::setRunMask(ThreadContext*)");
    return 0;
}

void FullyPreciseExceptionMechanism::setReturnMask(ThreadContext* t, ExceptionState* state)
{
    if (state == nullptr)
        return;
    runMaskOf(t, &state->uc_sigmask);
    t->runMaskStale = 0;
}

void FullyPreciseExceptionMechanism::raiseSubjectSignal(ThreadContext* t, siginfo_t* info,
                                                        SubjectExecutionState state)
{
    blockEverySignal("virtual void FullyPreciseExceptionMechanism::raiseSubjectSignal("
                     "ThreadContext*, siginfo_t*, SubjectExecutionState)");
    // Pending beside any other, as the kernel keeps it: a trap raised after an instruction
    // does not come again.
    HeldSubjectSignals::add(t, info);
    signalManager->handleInterrupt(state.stateWord, state.subjectAddress(), t);
}

void FullyPreciseExceptionMechanism::handleInterrupt(SubjectExecutionState state,
                                                     ThreadContext* t)
{
    signalManager->handleInterrupt(state.stateWord, state.subjectAddress(), t);
}

HandleResponse FullyPreciseExceptionMechanism::handleInterpOnlySignal(siginfo_t* info,
                                                                      ExceptionState*,
                                                                      ThreadContext* t)
{
    // The same number sent to the subject (a descriptor's notice, sigqueue) is the subject's.
    if (!HostSignals::isInterruptProd(info))
        return HANDLE_PASS_ON;
    serviceAffinityWithdrawalRequest(t);
    serviceConsistencyReviewRequest(t);
    preciseMechanismServices.flushIfRequested(t);
    t->cachedPartition = nullptr;
    stampInterrupt(t);
    return HANDLE_RESTART;
}

void copyTargetRegistersToSubjectState(const ExceptionState* state, uint32_t* registerBlock)
{
    constexpr uint32_t kNone = 2046;
    const bool reversed = swapModeReversesBytes();
    for (uint32_t target = 0; target < 32; ++target) {
        uint32_t reg = preciseMechanismServices.subjectRegisterOfTarget(target);
        if (reg == kNone)
            continue;
        uint32_t value = uint32_t(state->uc_mcontext.gp_regs[target]);
        registerBlock[reg] = reversed ? reverseBytes(value) : value;
    }
    for (uint32_t target = 32; target < 64; ++target) {
        uint32_t reg = preciseMechanismServices.subjectRegisterOfTarget(target);
        if (reg == kNone)
            continue;
        uint64_t bits;
        memcpy(&bits, &state->uc_mcontext.fp_regs[target - 32], sizeof bits);
        if (reversed)
            bits = reverseBytes(bits);
        memcpy(&registerBlock[reg], &bits, sizeof bits);
    }
}
