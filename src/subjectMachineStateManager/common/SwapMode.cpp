// The swap mode word; static initialisation stores shared values in host order.
#include "subjectMachineStateManager/common/SwapMode.h"

uint32_t swapMode = SWAP_MODE_HOST_ORDER;
