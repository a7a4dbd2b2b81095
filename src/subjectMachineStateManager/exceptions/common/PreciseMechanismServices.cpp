/*
 * Supplies inert answers for the hook table, so that calls made through it before start-up need no
 * null check for the hooks that have a function here.
 */
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"

namespace {

// Lies outside 0-63, so it cannot be mistaken for a general or floating-point register.
constexpr uint32_t kNoSubjectRegister = 2046;

bool outsideGeneratedCode(uint64_t)
{
    return false;
}

SubjectExecutionState noState(ThreadContext*)
{
    return SubjectExecutionState();
}

// Without the system-call layer no wrapper is registered, so no context ever stops on one.
void leaveContext(ThreadContext*, ExceptionState*) {}

TargetInterpreter* noInterpreter(void*, size_t)
{
    return nullptr;
}

void nothing() {}

bool nothingFlushed(ThreadContext*)
{
    return false;
}

uint32_t noSubjectRegister(uint32_t)
{
    return kNoSubjectRegister;
}

} // namespace

// The initialiser is positional: entries must follow the struct's field order, since several share
// a signature and a swap would still compile.
PreciseMechanismServices defaultPreciseMechanismServices()
{
    return PreciseMechanismServices{outsideGeneratedCode, noState,         noState,
                                    nullptr,              leaveContext,    noInterpreter,
                                    nothing,              nothing,         nothingFlushed,
                                    noSubjectRegister};
}

PreciseMechanismServices preciseMechanismServices = defaultPreciseMechanismServices();
