// The classic mechanism: signals deferred under translator locks, subject handlers run in a
// nested run loop on a signal context.
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "subjectMachineStateManager/common/SignalDeliveryHooks.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "utility/Utility.h"

#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Hands incoming host signals to the signal manager and, when one is to reach the subject, runs
// its handler to the end inside deliverSignal. That call switches to a signal context, builds the
// frame, enters a nested run loop and then restores the context. Restarting means leaving the run
// loop through the thread's resume point.
ClassicExceptionMechanism::ClassicExceptionMechanism() {
    memset(&emptySignals_, 0, sizeof emptySignals_);
    sigfillset(&allSignals_);
}

void ClassicExceptionMechanism::handleSignal(ThreadContext* t, siginfo_t* info,
                                             ExceptionState* state) {
    signalManager->handleSignalClassic(t, info, state);
}

void ClassicExceptionMechanism::deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) {}

// The result is the status of setupSignalFrame, which deliverToSubject turns into a
// HandleResponse; the handler's own run does not change it.
int ClassicExceptionMechanism::deliverSignal(siginfo_t* info, ExceptionState* state,
                                             ThreadContext* t) {
    sigset_t saved;
    // Host signals stay blocked until the signal context is filled and its frame built, so that no
    // other signal arrives on a half-made context. They are let in again before the handler runs.
    SignalManager::blockAllSignals(&saved);
    // A handler may need new translations, and this thread would then wait for a lock it holds
    // itself.
    if (translationLock == t->tid) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "ClassicExceptionMechanism::deliverSignal:Deadlock condition encountered");
    }
    ThreadContext* signalContext = threadManager->getOriginalAndSignalContext(nullptr);
    ThreadContext* original = signalContext->getOriginalContext();
    signalContext->inheritFrom(original);
    int signo = signalDeliveryHooks.subjectSignalFromTarget(info->si_signo);
    int status = signalDeliveryHooks.setupSignalFrame(signalContext, signo, original->pendingState, state, info);
    if (signalContext->signalActions->resetIfOneShot(signo, signalContext) && signalManager != nullptr) {
        // The chain must forget the handler too, or the next signal would look for it.
        signalManager->removeHandler(signalContext, uint64_t(0), SLOT_SUBJECT_HANDLERS, signo);
    }
    SignalManager::restoreAllSignals(&saved);
    // The address to run is read after setupSignalFrame has had the signal context. Zero means
    // there is no handler to enter: the run loop is skipped, but the context is still restored
    // below.
    uint32_t handler = signalContext->pendingState.subjectAddress();
    if (handler != 0) {
        uint64_t stateWord = SubjectMachineStateManagerConfig::initialPrecisionStateBits();
        signalContext->setResumePoint(handler, &stateWord);
        // The handler runs within this call, so the signal context must stay current until it
        // returns.
        runLoop(&signalContext->resumePoint, signalContext);
    }
    threadManager->restoreContext(true);
    return status;
}

void ClassicExceptionMechanism::restoreContext() { threadManager->restoreContext(false); }

void ClassicExceptionMechanism::restartRunLoop(ThreadContext* t, SubjectExecutionState) {
    leaveRunLoop(&t->resumePoint);
}

void ClassicExceptionMechanism::raiseSubjectSignal(ThreadContext*, siginfo_t* info,
                                                   SubjectExecutionState) {
    // The host gets the low 24 bits as the signal number: 0x0100000B becomes 11.
    int signo = info->si_signo & 0xFFFFFF;
    // Positive codes mark signals the kernel made, such as faults; sent signals have zero or
    // negative codes and go straight to raise, as does a record the host refuses to queue.
    if (info->si_code > 0) {
        // Sent with its record, so that a fault raised for an instruction still reads as one
        // (and cannot be ignored); the host lets a process send such records to itself.
        siginfo_t record = *info;
        // The number is changed in a copy, so the caller's record keeps its upper bits.
        record.si_signo = signo;
        if (syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), signo, &record) == 0) {
            return;
        }
    }
    raise(signo);
}

void ClassicExceptionMechanism::handleInterrupt(SubjectExecutionState, ThreadContext*) {
    ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                     "ClassicExceptionMechanism::handleInterrupt called.");
}
