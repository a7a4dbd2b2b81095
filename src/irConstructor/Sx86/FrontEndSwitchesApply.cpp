// The front end's own copy of its switches, taken from the registered group once the
// configuration is settled (the copy is what the block driver and the handlers read).
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"

#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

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
