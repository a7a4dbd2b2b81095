// The old copy of the front-end switches, taken from the registered group (the block driver
// and the handlers now read the group itself).
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"

#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

X86FrontEndSwitches x86FrontEndSwitches;

void applyFrontEndSwitches()
{
    X86FrontEndSwitches& s = x86FrontEndSwitches;
    s.maxInstructions = FE_OPT_MAXINSTRUCTIONS;
    s.optimiseRegisters = FE_OPT_REGS;
    s.extendedBlock = FE_EXTENDED_BLOCK;
    s.segmentLimitChecking = FE_ENABLE_SEGMENT_LIMIT_CHECKING;
    s.leaveStateFallback = FE_ENABLE_LEAVE_STATE_FALLBACK;
    s.initialFPPrecisionSW = int(SubjectMachineStateManagerConfig::getInitialFPPrecisionSW());
    s.precision64BitPlus = SubjectMachineStateManagerConfig::isPrecision64BitPlus();
}
