// The host signal handler chains, the all-signals mask, the classic deferral filter and the
// calling of the chains in both exception mechanisms.
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/CrashSignalPath.h"
#include "subjectMachineStateManager/common/SignalDebugHook.h"
#include "subjectMachineStateManager/common/SignalDeliveryHooks.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostFaultInfo.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utility/Utility.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Sends host signals through per-signal handler chains and settles whether the interrupted code
// goes on or the run loop restarts. Classic mode walks five steps in a row, with the deferral
// filter after the prefilters. Precise mode runs the prefilters at once and the later slots at a
// precise point, either directly or afterwards through handleInterrupt. An answer of return or
// restart ends a walk, and precise mode turns restart into resumeRunLoop with the thread's
// pendingState. The rest registers handlers, switches the thread's signal mask and carries ignored
// signals across exec.
SignalManager* signalManager = nullptr;

namespace {

// The kernel's signal set is one 64-bit word.
constexpr uint64_t kKernelSigsetSize = 8;
// 16 words of 8 bytes make 128 bytes, the size of glibc's sigset_t; the mask system call reads
// just the first word.
const uint64_t kAllSignals[16] = {~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0),
                                  ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0),
                                  ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0),
                                  ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)};

// Indexed by the step of handleSignalClassic, so the order must match kSlotOfStep there; entry 1
// is the filter, which has no slot.
const char* const kClassicStepLabels[] = {"prefilters", "filterint signal", "Target Handlers",
                                          "Subject Handlers", "Error Handlers"};

// Goes straight to the kernel because the C library's sigprocmask leaves its own internal signals
// out of the set. The kernel writes 8 bytes to old, so the rest of a sigset_t there keeps its
// former content. A null old is allowed and means that the previous mask is not wanted.
bool setHostMask(const void* set, void* old) {
    bool isError = false;
    rawHostSyscall(&isError, HOST_NR_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<uint64_t>(set),
                   reinterpret_cast<uint64_t>(old), kKernelSigsetSize);
    return !isError;
}

// Works on a copy: the word handed to resumeRunLoop loses the bit, while pendingState keeps it.
uint64_t clearedRestartBit(uint64_t stateWord) {
    return stateWord & ~SubjectExecutionState::kRestartedBit;
}

}  // namespace

namespace {
SignalDebugMessageWriter signalDebugMessageWriter = nullptr;
}  // namespace

void setSignalDebugMessageWriter(SignalDebugMessageWriter writer) { signalDebugMessageWriter = writer; }

void writeDebugMessage(int level, const char* format, ...) {
    // Read once, so that the null test and the call use the same pointer.
    SignalDebugMessageWriter writer = signalDebugMessageWriter;
    if (writer == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    writer(level, format, args);
    va_end(args);
}

SignalManager::SignalManager() : counter_(0) { memcpy(&allSignals_, kAllSignals, sizeof allSignals_); }

// The chains are default-constructed first and then assigned one by one.
SignalManager::SignalManager(const SignalManager& other)
    : counter_(other.counter_), allSignals_(other.allSignals_) {
    for (int signo = 0; signo < kChainCount; ++signo) {
        chains_[signo] = other.chains_[signo];
    }
}

// signo indexes the chains directly, so the caller must pass one below kChainCount and not
// negative.
void SignalManager::addHandler(ThreadContext* t, uint64_t value, int slot, int signo) {
    chains_[signo].addToSlot(slot, value, t);
}

void SignalManager::removeHandler(ThreadContext* t, uint64_t value, int slot, int signo) {
    chains_[signo].removeFromSlot(slot, value, t);
}

// Changes the caller's action: its mask is filled so that the handler runs with signals blocked.
// The chain is touched after the host call has succeeded, so a refused signal number leaves no
// entry behind.
int SignalManager::registerHostSignal(ThreadContext* t, int signo, struct sigaction* action,
                                      struct sigaction* old, int slot, uint64_t value) {
    sigfillset(&action->sa_mask);
    int result = signalDeliveryHooks.hostSigaction(signo, action, old);
    // In the subject slot zero is a value worth recording; in the other slots it stands for no
    // handler and is not added.
    if (result == 0 && (value != 0 || slot == SLOT_SUBJECT_HANDLERS)) {
        chains_[signo].addToSlot(slot, value, t);
    }
    return result;
}

int SignalManager::installHostHandler(ThreadContext* t, int signo, int slot,
                                      SignalHandlerFunction handler) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    // The kernel is given the common hook whatever the signal; the handler passed in goes into the
    // chain slot, where the hook's dispatch finds it.
    action.sa_sigaction = hostSignalHook;
    // Every handler runs on the thread's alternate stack, with all signals blocked.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    return registerHostSignal(t, signo, &action, nullptr, slot, handler);
}

// A slot whose head has the value 0 counts as empty.
bool SignalManager::hasPrefilterOrTargetHandler(ThreadContext*, int signo) const {
    return chains_[signo].slotHead(SLOT_TARGET_HANDLERS)->value != 0 ||
           chains_[signo].slotHead(SLOT_PREFILTERS)->value != 0;
}

bool SignalManager::hasSubjectHandler(int signo) const {
    return chains_[signo].subjectDisposition() == SUBJECT_DISPOSITION_DELIVER;
}

// Pairs with restoreAllSignals: the mask saved in old is what that call must be given.
void SignalManager::blockAllSignals(sigset_t* old) {
    writeDebugMessage(6, "%s\n", "blockAllSignals");
    if (!setHostMask(kAllSignals, old)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "SignalManager::blockAllSignals:Failed to block signals");
    }
}

void SignalManager::restoreAllSignals(const sigset_t* saved) {
    writeDebugMessage(6, "%s\n", "restoreAllSignals");
    if (!setHostMask(saved, nullptr)) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "SignalManager::restoreAllSignals:iFailed to restore signal mask");
    }
}

// The old mask is not saved, so restoreAllSignals cannot undo this; the thread's mask has to be
// set afresh afterwards.
void SignalManager::blockAllSignalsUntilSetRunMask() {
    if (!setHostMask(kAllSignals, nullptr)) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "SignalManager::blockAllSignalsUntilSetRunMask:Failed to block signals");
    }
}

// Gives 1 for return and restart, which end the classic walk. An error is reported but yields 0,
// so if the report comes back the walk goes on to the next step.
int SignalManager::stopsHandling(HandleResponse answer, int signo) {
    if (answer == HANDLE_ERROR) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "SignalManager::handleSignalClassic: Error in resolving SUBJECT_SIGNAL signal %d.",
            signo);
    }
    return answer == HANDLE_RESTART || answer == HANDLE_RETURN ? 1 : 0;
}

// True means that the signal was queued and the classic walk must end. While the thread holds a
// translator lock, signals are put off, because a handler wanting the same lock would wait for its
// own thread. Without a lock this just examines SIGSEGV for address cropping failures and lets the
// walk go on. An si_code above 0 marks a fault raised by the kernel; kill gives 0 and sigqueue -1.
bool SignalManager::filterSignal(ThreadContext* t, siginfo_t* info, ExceptionState* state) {
    int signo = info->si_signo;
    if (t->heldLockCount >= 1) {
        // One sent by kill or sigqueue is the subject's signal: it waits with the others.
        if ((signo == SIGSEGV || signo == SIGBUS) && info->si_code > 0) {
            // A fault under a translator lock cannot wait for the lock to be released.
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "ExceptionMechanism::Not queuing segfault/sigbus\n");
            catchFatalHostSignal(signo, info, state);
        }
        t->queueHostSignal(info, state);
        writeDebugMessage(3, "%s: %d : Defering\n", "callSignalhandlerChainsClassic", signo);
        return true;
    }
    if (signo != SIGSEGV || !neighbours::optimiseAddressCropping()) {
        if (signo == SIGSEGV && info->si_code == SEGV_ACCERR) {
            reportUnimplementedSection(ReportState{
                __FILE__, "bool SignalManager::filterSignal(ThreadContext*, siginfo_t*, ExceptionState*)",
                545});
        }
        // An ignored SIGSEGV is settled at the subject slot, after the translator's own
        // handlers: a fault there takes the default action, a sent one stays ignored.
        return false;
    }
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t address = readHostFaultInfo(signo, info, state).dar;
    if (info->si_code == SEGV_ACCERR) {
        // Catches a 32-bit address that ran past its top by less than a page: with 4096-byte
        // pages, 0x100000000 to 0x100000FFF.
        if (address > 0xFFFFFFFFu && address < 0x100000000u + page) {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "ClassicExceptionMechanism::filterSignal: Address Crop Failure - overflow occured.\n");
        }
        reportUnimplementedSection(ReportState{
            __FILE__, "bool SignalManager::filterSignal(ThreadContext*, siginfo_t*, ExceptionState*)",
            545});
    }
    // With 4096-byte pages the bound is 0xFFFFFFFFFFFFF000, the last page of the 64-bit space. An
    // address that fell just below zero lands there: -4 is 0xFFFFFFFFFFFFFFFC.
    if (address >= ~(page - 1)) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "Fuse::filterPreciseSignal: Address Crop Failure - underflow occured.\n");
    }
    return false;
}

void SignalManager::handleSignalClassic(ThreadContext* t, siginfo_t* info, ExceptionState* state) {
    // Classic mode uses the host number as the chain index, without the subjectSignalFromTarget
    // hook that precise mode goes through.
    int signo = info->si_signo;
    if (!isChainIndex(signo)) {
        return;
    }
    HandlerChain& signalChain = chains_[signo];
    // The -1 marks the filter step. It stands second so that the prefilters see a signal even
    // while a lock is held, whereas the target, subject and error handlers wait for a deferred
    // one.
    static const int kSlotOfStep[] = {SLOT_PREFILTERS, -1, SLOT_TARGET_HANDLERS,
                                      SLOT_SUBJECT_HANDLERS, SLOT_ERROR_HANDLERS};
    for (int step = 0; step < 5; ++step) {
        writeDebugMessage(3, "%s: [%d/%d] : %s \n", "callSignalhandlerChainsClassic", signo, signo,
                          kClassicStepLabels[step]);
        if (kSlotOfStep[step] < 0) {
            if (filterSignal(t, info, state)) {
                return;
            }
            continue;
        }
        if (stopsHandling(signalChain.resolvingSignalChain(kSlotOfStep[step], info, state, t),
                          signo)) {
            return;
        }
    }
    writeDebugMessage(3, "%s: %d : End Of Chains\n", "callSignalhandlerChainsClassic", signo);
}

// Ends in one of two ways: a plain return, perhaps with the signal left pending, or resumeRunLoop
// at the pending state. The later slots run here just when the thread is already at a precise
// point.
void SignalManager::handleSignalPreciseMode(ThreadContext* t, siginfo_t* info,
                                            ExceptionState* state) {
    const char* self = "callSignalhandlerChainsPreciseMode";
    writeDebugMessage(3, "%s: siginfo: %d %d\n", self, info->si_signo, info->si_code);
    int index = signalDeliveryHooks.subjectSignalFromTarget(info->si_signo);
    if (!isChainIndex(index)) {
        return;
    }
    writeDebugMessage(3, "%s: [%d/%d] : prefilter slot \n", self, info->si_signo, index);
    HandleResponse answer = chains_[index].resolvingSignalChain(SLOT_PREFILTERS, info, state, t);
    bool restart = false;
    // Settled by the prefilter: no precise point is sought and the other slots do not see the
    // signal.
    if (answer == HANDLE_RETURN) {
        writeDebugMessage(3, "%s: prefilter requires return \n", self);
        return;
    }
    if (answer == HANDLE_ERROR) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "SignalManager::handleSignalPreciseMode: Error in resolving %s signal %d.", "prefilter",
            index);
        return;
    }
    if (answer == HANDLE_RESTART) {
        writeDebugMessage(3, "%s: prefilter requires restart \n", self);
        restart = true;
    } else {
        writeDebugMessage(3, "%s: [%d] : prefilter passes on\n", self, info->si_signo);
        writeDebugMessage(3, "%s: [%d] : getting precise point \n", self, info->si_signo);
        exceptionMechanism->deliverHostSignal(info, state, t);
        // Still pending means that the precise point is yet to come; the chains are then left to
        // handleInterrupt, and running them here as well would deal with the signal twice.
        if (t->signalPending != 0) {
            writeDebugMessage(3, "%s: returning \n", self);
            return;
        }
        writeDebugMessage(3, "%s: [%d] : no interrupt pending, calling precise chains \n", self,
                          info->si_signo);
        // The chains' answer is stored first and promote runs whatever it was. Folding both into
        // one condition could skip promote when the chains ask for a restart, and a waiting signal
        // would not be moved up.
        const bool returns = callChainsFromPrecisePoint(t, state, info) == 0;
        // Signals that waited behind the one just taken come next, from the run loop: the
        // thread may run generated code for long without calling the translator.
        const bool morePending =
            !t->heldSubjectSignals.empty() && HeldSubjectSignals::promote(t);
        // A waiting signal forces a restart even when the chains said return, since the run loop
        // is what takes it next.
        if (returns && !morePending) {
            writeDebugMessage(3, "%s: returning \n", self);
            // Back into subject code at the point the signal came: under the run mask, not
            // under one an earlier deferral left there.
            if (t->inTranslator == 0 && t->signalPending == 0) {
                exceptionMechanism->setReturnMask(t, state);
            }
            return;
        }
        restart = true;
    }
    if (restart) {
        // The run loop is translator code, so the thread is marked as inside before entering it; a
        // value already set is kept.
        if (t->inTranslator == 0) {
            t->inTranslator = 1;
        }
        // Read after the chains have run, because setting up a subject handler moves pendingState
        // to that handler.
        uint64_t stateWord = clearedRestartBit(t->pendingState.stateWord);
        writeDebugMessage(3, "%s: restarting at precise point [%p,%p] \n", self,
                          reinterpret_cast<void*>(uintptr_t(stateWord)),
                          reinterpret_cast<void*>(uintptr_t(t->pendingState.subjectAddress())));
        resumeRunLoop(&t->resumePoint, t->pendingState.subjectAddress(), &stateWord);
    }
}

// Runs the target, subject and error slots, relying on their enum values being consecutive. The
// prefilters are left out, as they ran when the signal arrived. Returns 1 when a handler wants the
// run loop restarted and 0 when the interrupted code may go on, which includes a walk that no slot
// settled.
int SignalManager::callChainsFromPrecisePoint(ThreadContext* t, ExceptionState* state,
                                              siginfo_t* info) {
    const char* self = "callChainsFromPrecisePoint";
    for (int slot = SLOT_TARGET_HANDLERS; slot <= SLOT_ERROR_HANDLERS; ++slot) {
        // Worked out again for each slot, so a handler that rewrites si_signo in info sends the
        // later slots to another chain.
        int index = signalDeliveryHooks.subjectSignalFromTarget(info->si_signo);
        if (!isChainIndex(index)) {
            return 0;
        }
        writeDebugMessage(3, "%s: [%d/%d] : %s \n", self, info->si_signo, index,
                          handlerSlotName(slot));
        HandleResponse answer = chains_[index].resolvingSignalChain(slot, info, state, t);
        if (answer == HANDLE_RETURN) {
            writeDebugMessage(3, "%s: [%d/%d] : %s - require return \n", self, info->si_signo,
                              index, handlerSlotName(slot));
            return 0;
        }
        if (answer == HANDLE_RESTART) {
            writeDebugMessage(3, "%s: [%d/%d] : %s - require restart \n", self, info->si_signo,
                              index, handlerSlotName(slot));
            return 1;
        }
        // Reported, but the loop then moves on to the next slot if the report returns.
        if (answer == HANDLE_ERROR) {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "SignalManager::handleSignalPreciseMode: Error in resolving %s signal %d.",
                handlerSlotName(slot), index);
        }
    }
    return 0;
}

// Takes the signals held for the thread at the precise point that the two state arguments
// describe. The caller must have one pending, since the loop takes a signal before it tests for
// more.
int SignalManager::handleInterrupt(uint64_t stateWord, uint32_t subjectAddress, ThreadContext* t) {
    const char* self = "handleInterrupt";
    // Stored before the chains run: they may replace the address with a handler's, and the restart
    // below reads it back.
    t->pendingState = SubjectExecutionState(stateWord, subjectAddress);
    writeDebugMessage(3, "%s state: [%p,%p] \n", self, reinterpret_cast<void*>(uintptr_t(stateWord)),
                      reinterpret_cast<void*>(uintptr_t(subjectAddress)));
    bool restart = false;
    do {
        siginfo_t info;
        HeldSubjectSignals::take(t, &info);
        writeDebugMessage(3, "%s pending siginfo: %d %d \n", self, info.si_signo, info.si_code);
        // The exception state is null here: the signal's host context is gone, so handlers reached
        // this way must cope without one.
        if (callChainsFromPrecisePoint(t, nullptr, &info) != 0) {
            // Stays set for the rest of the loop: if the first signal enters a handler and the
            // second is merely returned from, the run loop must still restart at that handler.
            restart = true;
        }
        // The next one waited under the mask before this signal's handler frame.
        HeldSubjectSignals::recheckMask(t);
    } while (t->signalPending != 0);
    if (restart) {
        uint64_t resumeWord = clearedRestartBit(t->pendingState.stateWord);
        writeDebugMessage(3, "%s restarting runloop with state: [%p,%p] \n", self,
                          reinterpret_cast<void*>(uintptr_t(resumeWord)),
                          reinterpret_cast<void*>(uintptr_t(t->pendingState.subjectAddress())));
        resumeRunLoop(&t->resumePoint, t->pendingState.subjectAddress(), &resumeWord);
    }
    // Cleared before the run mask lets signals in again, so that one arriving right then finds the
    // thread marked as outside the translator.
    t->inTranslator = 0;
    writeDebugMessage(3, "%s returning \n", self);
    return exceptionMechanism->setRunMask(t);
}

// With glibc, SIGRTMIN is 34: the range test keeps 32 and 33, and the two equality tests keep 34
// and 35.
bool SignalManager::keptForExec(int signo) {
    // The C library's own signals (thread cancellation, set*id broadcast) and the two it
    // reports as its first real-time ones are never touched.
    return signo == SIGKILL || signo == SIGSTOP || (signo >= 32 && signo < SIGRTMIN) ||
           signo == SIGRTMIN || signo == SIGRTMIN + 1;
}

// exec resets caught signals to the default but hands ignored ones on, so what the subject ignores
// must be ignored on the host too before the call. saved is indexed by signal number, so it needs
// maxSignal + 1 entries, or 128 if that is less; entry 0 is unused.
void SignalManager::ignoreSignalsForExec(ThreadContext* t, struct sigaction* saved, int maxSignal) {
    for (int signo = 1; signo <= maxSignal && signo < SubjectSignalActionTable::kSignalCount;
         ++signo) {
        if (keptForExec(signo) ||
            t->signalActions->handlerOf(signo, t) != SubjectSignalActionTable::kHandlerIgnore) {
            continue;
        }
        struct sigaction ignore;
        memset(&ignore, 0, sizeof ignore);  // an empty mask too
        ignore.sa_handler = SIG_IGN;
        signalDeliveryHooks.hostSigaction(signo, &ignore, &saved[signo]);
    }
}

// Undoes ignoreSignalsForExec when exec came back. It picks signals by the same test, so the
// subject's handler words must not change in between: an entry of saved is filled just for signals
// that were ignored at that time.
void SignalManager::restoreSignalsAfterExec(ThreadContext* t, struct sigaction* saved,
                                            int maxSignal) {
    for (int signo = 1; signo <= maxSignal && signo < SubjectSignalActionTable::kSignalCount;
         ++signo) {
        if (keptForExec(signo) ||
            t->signalActions->handlerOf(signo, t) != SubjectSignalActionTable::kHandlerIgnore) {
            continue;
        }
        signalDeliveryHooks.hostSigaction(signo, &saved[signo], nullptr);
    }
}

// The opposite direction: signals that the host process already ignores are entered as ignored in
// the subject's table, as a program started by exec would find them.
void SignalManager::inheritIgnoredSignals(ThreadContext* t, int maxSignal) {
    for (int signo = 1; signo <= maxSignal && signo < SubjectSignalActionTable::kSignalCount;
         ++signo) {
        if (signo == SIGRTMIN || signo == SIGRTMIN + 1) {
            continue;
        }
        struct sigaction current;
        memset(&current, 0, sizeof current);
        // A null action makes this a query that changes nothing. Numbers the C library refuses,
        // such as 32 and 33 with glibc, give an error and are passed over.
        if (signalDeliveryHooks.hostSigaction(signo, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN) {
            t->signalActions->setHandler(signo, SubjectSignalActionTable::kHandlerIgnore, t);
        }
    }
}
