// What start-up and exit need of the precise level and the memory-consistency modes,
// declared as their owners give them.
// STAND-IN: the bodies (StartupNeighbourStandIns.cpp) are weak until those owners are linked.
#ifndef HELIART_RUNLOOP_STARTUPNEIGHBOURS_H
#define HELIART_RUNLOOP_STARTUPNEIGHBOURS_H

#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <stdint.h>

class ThreadContext;

// Memory-consistency modes (the mode queries are StandIns.h's).
void initialiseMemoryConsistency(ThreadContext* t, uint32_t mode);

#endif
