// The code-changed flag, 0 at process start.
#include "subjectMachineStateManager/common/CodeChangedFlag.h"

uint8_t codeChangedFlag = 0;
