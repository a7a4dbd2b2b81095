// STAND-IN bodies of StartupNeighbours.h: the least that start-up and exit need.
#include "runLoop/StartupNeighbours.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#define STAND_IN __attribute__((weak))
