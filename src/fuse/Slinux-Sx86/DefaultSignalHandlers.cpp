// The translator's host signal handlers at start-up, the chains they settle signals with, and
// the hooks through which the signal layer reaches this process environment.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux-Sx86/SubjectFaultEnding.h"
#include "fuse/Slinux-Sx86/SyscallCopyFaultPrefilter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/SignalDeliveryHooks.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/SubjectDispositionHooks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "targetInterpreter/KnownFaultSitePrefilter.h"
#include "targetInterpreter/WrappedAccessPrefilter.h"
#include "targetInterpreter/SubjectMemoryFaultFilter.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <string.h>

namespace {

int processHostSigaction(int signo, const struct sigaction* action, struct sigaction* old)
{
    return theFuse->hostSigaction(signo, action, old);
}

int processSubjectSignal(int hostSignal)
{
    return theFuse->subjectSignalFromTarget(hostSignal);
}

int processSignalFrame(ThreadContext* t, int hostSignal, SubjectExecutionState interrupted,
                       ExceptionState* state, siginfo_t* info)
{
    return theFuse->setupSignalFrame(t, hostSignal, interrupted, state, info);
}

struct sigaction hookAction()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = hostSignalHook;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    return action;
}

void installOrFail(ThreadContext* t, int signo, int slot, SignalHandlerFunction handler,
                   const char* message)
{
    struct sigaction action = hookAction();
    if (signalManager->registerHostSignal(t, signo, &action, nullptr, slot, handler) != 0)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s", message);
}

// Signals whose default action writes a core: the translator takes them while the subject
// leaves them at the default, so that the core is an x86 one. SIGSEGV and SIGBUS have their
// own chains.
constexpr int kCoreSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE,
                                SIGXCPU, SIGXFSZ, SIGSYS};

void takeDefaultCoreSignals(ThreadContext* t)
{
    for (int signo : kCoreSignals) {
        struct sigaction current;
        if (theFuse->hostSigaction(signo, nullptr, &current) != 0 ||
            current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = hookAction();
        signalManager->registerHostSignal(t, signo, &action, nullptr, SLOT_SUBJECT_HANDLERS,
                                          uint64_t(SUBJECT_DISPOSITION_DEFAULT));
    }
}

// The actions the process started with: which terminating signals end it at once.
void learnProcessEndingSignals()
{
    for (int signo = 1; signo < 32; ++signo) {
        struct sigaction current;
        if (processEndingSignals::defaultTerminates(signo) &&
            theFuse->hostSigaction(signo, nullptr, &current) == 0)
            processEndingSignals::note(signo, current.sa_handler == SIG_DFL);
    }
}

} // namespace

void Fuse::installSignalDeliveryHooks()
{
    signalDeliveryHooks = SignalDeliveryHooks{processHostSigaction, processSubjectSignal,
                                              processSignalFrame};
    subjectDispositionHooks = SubjectDispositionHooks{sigHandlerDFL, sigHandlerIGN};
    SubjectFaultEnding::install();
}

void Fuse::registerDefaultHandlers(ThreadContext* t)
{
    installSignalDeliveryHooks();
    // A start without the thread layer's manager (a tool, a test of the start) makes one.
    if (signalManager == nullptr)
        signalManager = new SignalManager();
    const char* segvMessage = "Fuse::registerDefaultHandlers:Failed to register SIGSEGV handler\n";
    const char* restartMessage =
        "Fuse::registerDefaultHandlers:Failed to register PTRACE_RESTART_SIGNAL handler\n";
    if (FU_OPT_CRASH_CATCH) {
        installOrFail(t, SIGSEGV, SLOT_ERROR_HANDLERS, crashCatchSubjectHandler, segvMessage);
        // The decoder's code fetch comes first: its fault is no one else's business.
        signalManager->addHandler(t, prefilterDecoderFetch, SLOT_PREFILTERS, SIGSEGV);
        // A system call's access to a record the subject cannot reach (another thread unmapped
        // it meanwhile) is the call's EFAULT, ahead of the crash catcher; a page awaiting the
        // window repair below passes on to it.
        signalManager->addHandler(t, prefilterSyscallCopyFault, SLOT_PREFILTERS, SIGSEGV);
        // An access of generated code whose address sum wraps: made at the wrapped address,
        // or its fault turned into one there, before stack growth and the crash catcher.
        signalManager->addHandler(t, prefilterWrappedAccess, SLOT_PREFILTERS, SIGSEGV);
        signalManager->addHandler(t, sigHandlerStackExtend, SLOT_PREFILTERS, SIGSEGV);
        signalManager->addHandler(t, crashCatchPrefilter, SLOT_PREFILTERS, SIGSEGV);
        // A fenced access that addressed the wrong window, and a translator access to a page
        // that lives in another window: both are repaired before the fault counts as the
        // subject's. A run-time substitute's store into write-protected translated code is
        // settled by sigHandlerSMC from the store's precise point.
        signalManager->addHandler(t, prefilterKnownFaultSite, SLOT_PREFILTERS, SIGSEGV);
        signalManager->addHandler(t, recoverSubjectMemoryFault, SLOT_TARGET_HANDLERS, SIGSEGV);
        signalManager->addHandler(t, sigHandlerSMC, SLOT_TARGET_HANDLERS, SIGSEGV);
        installOrFail(t, SIGBUS, SLOT_PREFILTERS, nullptr,
                      "Fuse::registerDefaultHandlers:Failed to register SIGBUS handler\n");
        signalManager->addHandler(t, prefilterDecoderFetch, SLOT_PREFILTERS, SIGBUS);
        signalManager->addHandler(t, prefilterSyscallCopyFault, SLOT_PREFILTERS, SIGBUS);
        signalManager->addHandler(t, crashCatchPrefilter, SLOT_PREFILTERS, SIGBUS);
        signalManager->addHandler(t, crashCatchSubjectHandler, SLOT_ERROR_HANDLERS, SIGBUS);
        signalManager->addHandler(t, alignmentFaultHandler, SLOT_TARGET_HANDLERS, SIGBUS);
        signalManager->addHandler(t, alignmentFaultHandler, SLOT_TARGET_HANDLERS, SIGSEGV);
        installOrFail(t, SIGSEGV, SLOT_PREFILTERS, nullptr, restartMessage);
        signalManager->addHandler(t, ptraceRestartHandler, SLOT_TARGET_HANDLERS, SIGSEGV);
        signalManager->addHandler(t, ptraceStopSegvPrefilter, SLOT_PREFILTERS, SIGSEGV);
        signalManager->addHandler(t, tracedChildStopPrefilter, SLOT_PREFILTERS, SIGCHLD);
        signalManager->addHandler(t, wakeupSignalPrefilter, SLOT_PREFILTERS, INTERP_ONLY_SIGNAL);
    } else if (!SINGLE_PARTITION) {
        installOrFail(t, SIGSEGV, SLOT_ERROR_HANDLERS, crashCatchSubjectHandler, segvMessage);
    }
    struct sigaction action = hookAction();
    sigfillset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, nullptr) < 0)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s",
                                         restartMessage);
    // Signals 32 and 33 belong to the translator's own C library (thread cancellation and the
    // set*id broadcast): they keep its handlers.
    takeDefaultCoreSignals(t);
    learnProcessEndingSignals();
}
