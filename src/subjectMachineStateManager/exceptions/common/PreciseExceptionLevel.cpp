// STAND-IN: the variables of the precise-exception state, weak until the fully precise
// mechanism defines them; start-up sets them.
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

__attribute__((weak)) bool preciseExceptionsEnabled = false;
__attribute__((weak)) uint32_t preciseExceptionLevel = 0;
