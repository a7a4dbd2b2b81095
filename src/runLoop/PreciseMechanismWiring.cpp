/*
 * Supplies the precise exception mechanism with plain functions into the x86 front end, the
 * interpreter, the code generator's register map and the host system-call layer, then constructs
 * it. The adapters in the unnamed namespace give each neighbour's interface the form that
 * preciseMechanismServices holds. The shared service table, the access check, the signal-raise
 * services and the known fault sites are all set up before the constructor runs, so the new object
 * finds them in place.
 */
#include "runLoop/PreciseMechanismWiring.h"
#include "runLoop/SignalRaiseWiring.h"

#include "codeGenerator/common/GenericRegisterManagement.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "targetInterpreter/PPCTargetInterpreter.h"
#include "translationDataManager/common/PreciseLevelNeighbours.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

namespace {

SubjectExecutionState frontEndState(ThreadContext* t)
{
    SubjectExecutionState state;
    X86DataManagement::getSubjectExecutionState(&state, t);
    return state;
}

// The instruction being interpreted, in the state its block runs in.
SubjectExecutionState interpreterState(ThreadContext* t)
{
    const X86Interpreter* interpreter = t->interpreter;
    // A thread without an interpreter gives a default-constructed state, so callers must accept
    // one that names no instruction.
    if (interpreter == nullptr)
        return SubjectExecutionState();
    return SubjectExecutionState(interpreter->tag, interpreter->origPC);
}

// The interpreter fetches whole 8-byte words: a fault in a word of the instruction's own page
// is the instruction's, one in a later page is that page's first byte.
uint32_t interpreterFetchFaultAddress(ThreadContext* t)
{
    const X86Interpreter* interpreter = t->interpreter;
    if (interpreter == nullptr)
        return 0;
    constexpr uint32_t kPageMask = ~uint32_t(4095);
    const uint32_t page = interpreter->lastAccessAddress & kPageMask;
    // With origPC 0x1ffd, a fetch at 0x2000 has page 0x2000, which lies above origPC and is
    // returned. A fetch at 0x1ff8 has page 0x1000, so origPC itself is returned.
    return page > interpreter->origPC ? page : interpreter->origPC;
}

TargetInterpreter* createTargetInterpreter(void* storage, size_t size)
{
    return PPCTargetInterpreter::createIn(storage, size);
}

uint32_t subjectRegisterOfTarget(uint32_t targetRegister)
{
    return GenericRegisterManagement::subjectRegisterOfHome(TRegID(targetRegister));
}

} // namespace

ExceptionMechanism* createFullyPreciseExceptionMechanism(bool preciseMode, ThreadContext* main)
{
    preciseMechanismServices.frontEndState = frontEndState;
    preciseMechanismServices.interpreterState = interpreterState;
    preciseMechanismServices.interpreterFetchFaultAddress = interpreterFetchFaultAddress;
    preciseMechanismServices.skipInterruptedHostSyscall = skipInterruptedHostSyscall;
    preciseMechanismServices.createTargetInterpreter = createTargetInterpreter;
    targetAccessCheck = GenericSubjectInterpreter::checkSubjectAccess;
    preciseMechanismServices.subjectRegisterOfTarget = subjectRegisterOfTarget;
    connectPreciseMechanismToTranslationData();
    installSignalRaiseServices();
    // A false result is reported here, before the mechanism is constructed.
    if (!registerSubjectAccessSites())
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "The known fault site table is full.\n");
    // The object comes from new, and its ownership passes to the caller.
    return new FullyPreciseExceptionMechanism(preciseMode, main);
}
