#include "fuse/ptrace-Slinux/PtraceSignalSetup.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"
#include "platform/HostSignals.h"
#include "platform/TracerStopSignal.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr int kLastSignal = 64;
constexpr uint32_t kTracingReason = 63;

bool processPrepared = false;
// The signals whose host action prepareProcess installed (bit n: signal n).
uint64_t installedByTracing = 0;

bool isTraced(ThreadContext* t, void*)
{
    // forEachThread stops at the first false: false means "found a traced thread".
    return tracerPidOf(t) == -1;
}

} // namespace

bool PtraceSignalSetup::hostActionKept(int signo)
{
    return signo == SIGKILL || signo == SIGSTOP || signo == 32 || signo == 33;
}

bool PtraceSignalSetup::prepared()
{
    return processPrepared;
}

void PtraceSignalSetup::prepareProcess(ThreadContext* t)
{
    raisePreciseExceptionLevel(kTracingReason);
    if (processPrepared || signalManager == nullptr)
        return;
    // Among the translator's own handlers, before the subject's disposition: a traced thread
    // stops for a signal whose default action would otherwise end the process first.
    for (int signo = 1; signo <= kLastSignal; ++signo)
        signalManager->addHandler(t, handleSignalUnderPtrace, SLOT_TARGET_HANDLERS, signo);
    // Signals above the translator's own are the host's (qemu keeps 63 and 64) where that one
    // is not 63.
    const int highest = INTERP_ONLY_SIGNAL < kLastSignal ? INTERP_ONLY_SIGNAL : kLastSignal - 1;
    for (int signo = 1; signo <= highest; ++signo) {
        if (hostActionKept(signo))
            continue;
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) != 0) {
            // qemu keeps its own signals; they never reach the subject.
            ErrorReporterTamber::reportError(
                SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                "PtraceStatus::becomePtraced: Cannot check signal registration for  %d, errno %d. \n",
                signo, errno);
            continue;
        }
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = hostSignalHook;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigfillset(&action.sa_mask);
        if (signalManager->registerHostSignal(t, signo, &action, nullptr, SLOT_SUBJECT_HANDLERS,
                                              signalManager->chain(signo).subjectDisposition()) != 0)
            ErrorReporterTamber::reportError(
                SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                "PtraceStatus::becomePtraced: Failed to register ignore handler for %d\n", signo);
        installedByTracing |= uint64_t(1) << signo;
    }
    processPrepared = true;
}

void PtraceSignalSetup::undoIfNoneTraced(ThreadContext* t)
{
    if (!processPrepared || signalManager == nullptr)
        return;
    if (threadManager != nullptr && threadManager->forEachThread(isTraced, nullptr) != 1)
        return;
    for (int signo = 1; signo <= kLastSignal; ++signo)
        signalManager->removeHandler(t, handleSignalUnderPtrace, SLOT_TARGET_HANDLERS, signo);
    for (int signo = 1; signo < kLastSignal; ++signo) {
        if ((installedByTracing & (uint64_t(1) << signo)) == 0)
            continue;
        const uint64_t disposition = signalManager->chain(signo).subjectDisposition();
        // A signal the subject handles meanwhile keeps the translator's action.
        if (disposition == SUBJECT_DISPOSITION_DELIVER ||
            signalManager->hasPrefilterOrTargetHandler(t, signo))
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = disposition == SUBJECT_DISPOSITION_IGNORE ? SIG_IGN : SIG_DFL;
        if (t != nullptr && t->signalActions != nullptr)
            action.sa_flags = int(t->signalActions->actions[signo].flags) & ~SA_SIGINFO;
        if (sigaction(signo, &action, nullptr) != 0)
            ErrorReporterTamber::reportError(
                SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                "PtraceStatus::detachTraced: Failed to unregister target handler for %d\n", signo);
        processEndingSignals::note(signo, action.sa_handler == SIG_DFL);
    }
    installedByTracing = 0;
    processPrepared = false;
}

HandleResponse PtraceSignalSetup::handleSignalUnderPtrace(siginfo_t* info, ExceptionState*,
                                                          ThreadContext* t)
{
    PtraceStatus* status = t != nullptr ? t->ptraceStatus : nullptr;
    if (status == nullptr || tracerPidOf(t) == -1)
        return HANDLE_PASS_ON;
    if (status->signalInjected != 0) {
        status->signalInjected = 0;
        return HANDLE_PASS_ON;
    }
    // The thread's resume state: where it stands now, which its register file need not say
    // (the interpreter keeps EIP apart, a single step's trap is raised at the next one).
    SubjectExecutionState state = t->pendingState;
    siginfo_t restart;
    bool hasSignal = false;
    bool changed = false;
    PtraceStops::waitForRestart(status, t, PtraceStatus::kEventSignal, &state, info->si_signo,
                                &restart, &hasSignal, &changed, info);
    // The stop showed the call this signal ended; running on, the thread is in none.
    subjectConventions->clearSyscallNumber(t);
    PtraceStops::restartInterruptedSyscall(status, t, &state);
    if (hasSignal && exceptionMechanism != nullptr)
        exceptionMechanism->raiseSubjectSignal(t, &restart, state);
    if (exceptionMechanism != nullptr)
        exceptionMechanism->restartRunLoop(t, state);
    return HANDLE_RESTART;
}

HandleResponse PtraceSignalSetup::handleTracerStop(siginfo_t* info, ExceptionState*,
                                                   ThreadContext* t)
{
    PtraceStatus* status = t != nullptr ? t->ptraceStatus : nullptr;
    const int32_t tracerProcess = status != nullptr ? status->tracerProcess : -1;
    if (!TracerStopSignal::matches(info, tracerProcess))
        return HANDLE_PASS_ON;
    if (status == nullptr || tracerPidOf(t) == -1)
        return HANDLE_RESTART;
    // The thread's resume state: where it stands now, which its register file need not say
    // (the interpreter keeps EIP apart, a single step's trap is raised at the next one).
    SubjectExecutionState state = t->pendingState;
    siginfo_t restart;
    bool hasSignal = false;
    bool changed = false;
    // A program's SIGSTOP shows as its sender sent it; an attach's is the kernel's.
    siginfo_t sent;
    memset(&sent, 0, sizeof sent);
    int code = 0;
    const bool fromProgram = TracerStopSignal::sentByProgram(info, &code);
    if (fromProgram) {
        sent.si_signo = SIGSTOP;
        sent.si_code = code;
        sent.si_pid = info->si_pid;
        sent.si_uid = info->si_uid;
    }
    PtraceStops::waitForRestart(status, t, PtraceStatus::kEventSignal, &state, SIGSTOP, &restart,
                                &hasSignal, &changed, fromProgram ? &sent : nullptr);
    // The stop showed the call this signal ended; running on, the thread is in none.
    subjectConventions->clearSyscallNumber(t);
    PtraceStops::restartInterruptedSyscall(status, t, &state);
    if (hasSignal && exceptionMechanism != nullptr)
        exceptionMechanism->raiseSubjectSignal(t, &restart, state);
    if (exceptionMechanism != nullptr)
        exceptionMechanism->restartRunLoop(t, state);
    return HANDLE_RESTART;
}
