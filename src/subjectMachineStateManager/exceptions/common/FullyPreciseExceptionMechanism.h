// The fully precise mechanism: a host signal first brings the thread to a point where its exact
// x86 state is known, and the subject's handlers then start from that state; a signal that finds
// the thread in translator code waits, pending, until the thread leaves it.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FULLYPRECISEEXCEPTIONMECHANISM_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_FULLYPRECISEEXCEPTIONMECHANISM_H

#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

class FullyPreciseExceptionMechanism : public ExceptionMechanism {
public:
    // Enables precise exceptions at level 63 (preciseMode) or 0, and installs the handler of
    // the translator's interrupt signal for the calling thread `t`.
    FullyPreciseExceptionMechanism(bool preciseMode, ThreadContext* t);

    void handleSignal(ThreadContext* t, siginfo_t* info, ExceptionState* state) override;
    void deliverHostSignal(siginfo_t* info, ExceptionState* state, ThreadContext* t) override;
    int deliverSignal(siginfo_t* info, ExceptionState* state, ThreadContext* t) override;
    void restartRunLoop(ThreadContext* t, SubjectExecutionState state) override;
    int setRunMask(ThreadContext* t) override;
    // The subject's mask less the signals the translator keeps open for itself.
    static void runMaskOf(const ThreadContext* t, sigset_t* mask);
    void setReturnMask(ThreadContext* t, ExceptionState* state) override;
    void raiseSubjectSignal(ThreadContext* t, siginfo_t* info,
                            SubjectExecutionState state) override;
    void handleInterrupt(SubjectExecutionState state, ThreadContext* t) override;

    // The interrupt signal's handler (target-handler slot): services the requests that came
    // with it and restarts the thread at its precise point.
    static HandleResponse handleInterpOnlySignal(siginfo_t* info, ExceptionState* state,
                                                 ThreadContext* t);

    // A fault of the very instruction at NIP, raised by the host for it (not sent).
    static bool isInstructionFault(const siginfo_t* info);
};

// Copies the target registers that hold subject registers (the code generator's register map)
// into the thread's register block; byte-reversed when generated code runs little-endian.
void copyTargetRegistersToSubjectState(const ExceptionState* state, uint32_t* registerBlock);

#endif
