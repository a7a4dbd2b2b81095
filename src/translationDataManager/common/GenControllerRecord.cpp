// Where the code below the run loop finds the translation controller's record.
#include "translationDataManager/common/GenControllerRecord.h"

GenControllerRecord* genControllerRecord = nullptr;
uint32_t currentSubjectMemoryModeKey[2] = {0, 0};
