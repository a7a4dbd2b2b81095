// What start-up and exit need of the precise level and the memory-consistency modes.
#ifndef HELIART_RUNLOOP_STARTUPNEIGHBOURS_H
#define HELIART_RUNLOOP_STARTUPNEIGHBOURS_H

#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#endif
