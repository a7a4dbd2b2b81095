// The classic mechanism: signals deferred under translator locks, subject handlers run in a
// nested run loop on a signal context.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_CLASSICEXCEPTIONMECHANISM_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_CLASSICEXCEPTIONMECHANISM_H

#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

// Implements the exception mechanism by running subject handlers synchronously: delivery returns
// only after the nested run loop has ended and the context is restored. Each delivery therefore
// uses host stack until its handler finishes. The subject states passed to restart, raise and
// interrupt calls are ignored; a restart relies on the thread's resume point instead.
class ClassicExceptionMechanism : public ExceptionMechanism {
public:
    ClassicExceptionMechanism();

    void handleSignal(ThreadContext* t, siginfo_t* info, ExceptionState* state) override;
    void deliverHostSignal(siginfo_t* info, ExceptionState* state, ThreadContext* t) override;
    int deliverSignal(siginfo_t* info, ExceptionState* state, ThreadContext* t) override;
    void restoreContext() override;
    void restartRunLoop(ThreadContext* t, SubjectExecutionState state) override;
    void raiseSubjectSignal(ThreadContext* t, siginfo_t* info,
                            SubjectExecutionState state) override;
    void handleInterrupt(SubjectExecutionState state, ThreadContext* t) override;

private:
    sigset_t emptySignals_;
    sigset_t allSignals_;
};

#endif
