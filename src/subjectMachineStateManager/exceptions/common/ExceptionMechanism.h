// How a host signal that reaches a subject thread becomes a subject signal.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_EXCEPTIONMECHANISM_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_EXCEPTIONMECHANISM_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/HandleResponse.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <signal.h>

class BasicBlock;
class ThreadContext;

// One object per process; everything per thread lives in ThreadContext.
class ExceptionMechanism {
public:
    virtual ~ExceptionMechanism() {}

    virtual void handleSignal(ThreadContext* t, siginfo_t* info, ExceptionState* state) = 0;
    // Host form: brings the thread to a point where the signal can be taken.
    virtual void deliverHostSignal(siginfo_t* info, ExceptionState* state, ThreadContext* t) = 0;
    // Subject form: runs the subject's handler; the frame status (a HandleResponse).
    virtual int deliverSignal(siginfo_t* info, ExceptionState* state, ThreadContext* t) = 0;
    virtual void restoreContext() {}
    virtual void restartRunLoop(ThreadContext* t, SubjectExecutionState state) = 0;
    virtual int setRunMask(ThreadContext*) { return 0; }
    // Makes the run mask the one the host puts in force when the handler of `state` returns.
    virtual void setReturnMask(ThreadContext*, ExceptionState*) {}
    virtual void raiseSubjectSignal(ThreadContext* t, siginfo_t* info,
                                    SubjectExecutionState state) = 0;
    virtual void handleInterrupt(SubjectExecutionState state, ThreadContext* t) = 0;

    // The entry from the host signal hook and from the replay of deferred signals.
    static void dispatchHostSignal(ExceptionMechanism* mechanism, int signo, siginfo_t* info,
                                   ExceptionState* state);
    // What a chain's subject slot runs for a signal that the subject handles.
    static HandleResponse deliverToSubject(siginfo_t* info, ExceptionState* state,
                                           ThreadContext* t);
    // A thread leaves translator code towards subject code; a pending signal is taken first.
    static void leaveTranslator(SubjectExecutionState state, ThreadContext* t);
    static void leaveTranslatorAtBlock(const BasicBlock* block, ThreadContext* t);
    // For interruptible host calls: false (the call answers EINTR) when a signal is pending.
    static bool leaveTranslatorForSyscall(ThreadContext* t);
    static void leaveTranslatorFromInterpreter(SubjectExecutionState state, ThreadContext* t);
    // Sets the run mask where a deferral left the thread another mask (ThreadContext::
    // runMaskStale); every way from translator code into subject code calls it.
    static void enterSubjectCodeMask(ThreadContext* t);
    // Waits while every other thread is being stopped, then restarts the thread at `state`.
    static void holdForThreadStop(SubjectExecutionState state, ThreadContext* t);
    // The host mask at start-up, without SIGKILL and SIGSTOP, becomes the subject mask.
    static void initialiseProgramMask(ThreadContext* t);
};

// The installed mechanism (null before start-up creates it).
extern ExceptionMechanism* exceptionMechanism;

#endif
