// The direct-access and consistency flags.
#include "translationDataManager/common/SubjectMemoryAccess.h"

uint8_t directSubjectAccess = 1;
uint8_t memoryConsistencyActive = 0;
