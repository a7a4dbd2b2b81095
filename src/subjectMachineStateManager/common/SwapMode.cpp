// The swap mode word; static initialisation stores shared values in host order.
#include "subjectMachineStateManager/common/SwapMode.h"

uint32_t swapMode = SWAP_MODE_HOST_ORDER;
uint8_t backEndEndianControl = 0;
uint8_t runLittleEndian = 0;
uint8_t codeGenerationLittleEndian = 0;
uint8_t subjectMemoryByteSwapped = 1;
uint8_t statusWordStoreMode = 1;
