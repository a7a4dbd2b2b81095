// The operations shared by both exception mechanisms: entry from the host signal hook and the
// paths by which threads leave translator code.
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "utility/Utility.h"

#include <pthread.h>
#include <string.h>

ExceptionMechanism* exceptionMechanism = nullptr;

void ExceptionMechanism::dispatchHostSignal(ExceptionMechanism* mechanism, int signo,
                                            siginfo_t* info, ExceptionState* state) {
    if (mechanism == nullptr || threadManager == nullptr) {
        return;
    }
    siginfo_t bare;
    if (info == nullptr) {
        memset(&bare, 0, sizeof bare);
        bare.si_signo = signo;
        info = &bare;
    }
    // A signal sent to the process can land on a thread of the translator's own: it is the
    // subject's, not that thread's, and would be lost against a context made up for it.
    if (info->si_code <= 0 && HeldSubjectSignals::isProcessDirected(info) &&
        !threadManager->containsThread(ThreadManager::callerThreadId()) &&
        HeldSubjectSignals::keepLandedElsewhere(info)) {
        return;
    }
    ThreadContext* t = threadManager->getCurrentContext(true);
    mechanism->handleSignal(t, info, state);
}

HandleResponse ExceptionMechanism::deliverToSubject(siginfo_t* info, ExceptionState* state,
                                                    ThreadContext* t) {
    return HandleResponse(exceptionMechanism->deliverSignal(info, state, t));
}

// While every other thread is being stopped, a thread on its way back into subject code waits
// here, and then starts again from the state it was leaving at: the translations it was about to
// run may be gone.
void ExceptionMechanism::holdForThreadStop(SubjectExecutionState state, ThreadContext* t) {
    if (holdWhileThreadsStopped(t)) {
        releaseInterpreterLockOf(t);
        SignalManager::blockAllSignalsUntilSetRunMask();
        resumeRunLoop(&t->resumePoint, state.subjectAddress(), &state.stateWord);
    }
}

// Every way back into subject code passes here: a mask a deferral left (the pending signal
// taken since, or taken elsewhere) is replaced by the thread's run mask before subject code runs.
// Still in translator code: a signal that comes meanwhile is deferred and found pending below.
// A sent signal parked while the subject blocked it becomes pending here once the mask lets it in.
void ExceptionMechanism::enterSubjectCodeMask(ThreadContext* t) {
    if (t->runMaskStale != 0 && exceptionMechanism != nullptr) {
        exceptionMechanism->setRunMask(t);
    }
    HeldSubjectSignals::releaseParked(t);
}

void ExceptionMechanism::leaveTranslator(SubjectExecutionState state, ThreadContext* t) {
    holdForThreadStop(state, t);
    enterSubjectCodeMask(t);
    t->inTranslator = 0;
    if (t->signalPending != 0) {
        t->inTranslator = 1;
        signalManager->handleInterrupt(state.stateWord, state.subjectAddress(), t);
    }
}

void ExceptionMechanism::leaveTranslatorAtBlock(const BasicBlock* block, ThreadContext* t) {
    leaveTranslator(SubjectExecutionState(block), t);
}

bool ExceptionMechanism::leaveTranslatorForSyscall(ThreadContext* t) {
    enterSubjectCodeMask(t);
    t->inTranslator = 0;
    if (t->signalPending == 0) {
        return true;
    }
    t->inTranslator = 1;
    return false;
}

void ExceptionMechanism::leaveTranslatorFromInterpreter(SubjectExecutionState state,
                                                        ThreadContext* t) {
    // No hold here: the interpreter is outside generated code and may run on while other
    // threads are being stopped (it asks for no translation meanwhile).
    enterSubjectCodeMask(t);
    t->inTranslator = 0;
    if (t->signalPending != 0) {
        t->inTranslator = 1;
        releaseInterpreterLockOf(t);
        exceptionMechanism->handleInterrupt(state, t);
    }
}

void ExceptionMechanism::initialiseProgramMask(ThreadContext* t) {
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s: sigprocmask failed",
            "static void ExceptionMechanism::initialiseProgramMask(ThreadContext*)");
    }
    // What an execve's hand-over set already (signals the host never holds blocked) stays.
    sigorset(&current, &current, &t->subjectSignalMask);
    sigdelset(&current, SIGKILL);
    sigdelset(&current, SIGSTOP);
    t->subjectSignalMask = current;
}
