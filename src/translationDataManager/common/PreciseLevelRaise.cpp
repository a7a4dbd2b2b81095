// The code manager's and the system calls' way to raise the precise level. An object of its own,
// so that a program that brings its own definition (a test that counts the raises) links.
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "translationDataManager/common/ManagerNeighbours.h"

namespace neighbours {

void raisePreciseExceptionLevel(int reason)
{
    ::raisePreciseExceptionLevel(uint32_t(reason));
}

} // namespace neighbours
