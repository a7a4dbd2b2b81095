// What start-up and exit need of the precise level, the code generator's controller
// and the memory-consistency modes, declared as their owners give them.
// STAND-IN: the bodies (StartupNeighbourStandIns.cpp) are weak or in namespace standin until
// those owners are linked.
#ifndef HELIART_RUNLOOP_STARTUPNEIGHBOURS_H
#define HELIART_RUNLOOP_STARTUPNEIGHBOURS_H

#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <stdint.h>

class ExceptionMechanism;
class ThreadContext;


// Memory-consistency modes (the mode queries are StandIns.h's).
void initialiseMemoryConsistency(ThreadContext* t, uint32_t mode);

namespace standin {

// CodeGenController and the code generator's ready byte.
struct CodeGenController {
    uint8_t unused;
};
CodeGenController* createCodeGenController();
extern CodeGenController* codeGenController;
extern uint8_t codeGeneratorReady;

} // namespace standin

#endif
