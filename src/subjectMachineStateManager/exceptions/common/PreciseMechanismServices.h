// What the fully precise mechanism and the precise level need of the floors above them (the
// front end, the x86 interpreter, the system-call layer, fault analysis, the code manager and
// the code generator's register map). Start-up fills these hooks; until then each answers as if
// the service had nothing to say.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_PRECISEMECHANISMSERVICES_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_PRECISEMECHANISMSERVICES_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stddef.h>
#include <stdint.h>

class TargetInterpreter;
class ThreadContext;

struct PreciseMechanismServices {
    // Whether a host address lies in a region of generated code (the region list's own lock).
    bool (*inGeneratedCode)(uint64_t address);
    // The state the front end reads from the thread's register block (accessor sites).
    SubjectExecutionState (*frontEndState)(ThreadContext* t);
    // The state of the instruction the thread's x86 interpreter is running.
    SubjectExecutionState (*interpreterState)(ThreadContext* t);
    // Where x86 reports the interpreter's failed code fetch: the first byte it could not
    // fetch, the instruction's own address or the start of the page it runs into.
    uint32_t (*interpreterFetchFaultAddress)(ThreadContext* t);
    // Steps the context past an interrupted host call's `sc`.
    void (*skipInterruptedHostSyscall)(ThreadContext* t, ExceptionState* context);
    // A fresh interpreter of generated code made in the caller's storage (the signal path keeps
    // it on its stack: the handler may have interrupted malloc), or null when there is none or
    // the storage is too small. The caller ends it with its destructor, never with delete.
    TargetInterpreter* (*createTargetInterpreter)(void* storage, size_t size);
    // The subject code manager's operations that the precise level and the interrupt signal use.
    void (*requestFlush)();
    void (*refreshPreciseCode)();
    bool (*flushIfRequested)(ThreadContext* t);
    // The subject register that the code generator keeps in a target register (0-31 general,
    // 32-63 floating point); 2046 for none.
    uint32_t (*subjectRegisterOfTarget)(uint32_t targetRegister);
};

extern PreciseMechanismServices preciseMechanismServices;

// The services' answers before start-up fills them (tests put them back with this).
PreciseMechanismServices defaultPreciseMechanismServices();

#endif
