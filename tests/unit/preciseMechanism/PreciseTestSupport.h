// A process with the fully precise mechanism installed, for one test: fresh thread and signal
// managers, scripted services, and the host dispositions and mask put back afterwards.
#ifndef HELIART_TESTS_PRECISEMECHANISM_PRECISETESTSUPPORT_H
#define HELIART_TESTS_PRECISEMECHANISM_PRECISETESTSUPPORT_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>

// What the scripted services answer and how often they were asked.
struct ScriptedServices {
    static SubjectExecutionState frontEndState;
    static SubjectExecutionState interpreterState;
    static uint64_t generatedLow;  // a host range that counts as generated code
    static uint64_t generatedHigh;
    static TargetInterpreter* (*makeInterpreter)(void* storage, size_t size);
    static int skipCalls;
    static int flushRequests;
    static int refreshes;
    static int flushChecks;

    static void reset();
    static PreciseMechanismServices services();
};

class PreciseMechanismTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A page that is not mapped.
    static volatile uint32_t* unmappedAddress();
    // The calling thread's host mask.
    static sigset_t currentMask();

    ThreadContext* thread_ = nullptr;
    FullyPreciseExceptionMechanism* mechanism_ = nullptr;
};

#endif
