#include "subjectMachineStateManager/common/SubjectRegionLock.h"

uint32_t subjectRegionLock = 0;
ThreadContext* subjectRegionLockOwner = nullptr;
