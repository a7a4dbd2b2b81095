// Small process-environment routines.
#include "fuse/Slinux-Sx86/ProcessEnvironmentUtilities.h"

#include "translationDataManager/common/TargetMemoryLayout.h"

#include <unistd.h>

// Reads the memory-consistency mode and the host's page size afresh at each call and keeps no
// state; both hooks are empty.
bool isSubjectMemoryDirectlyAddressable()
{
    return memoryConsistencyMode == 0;
}

uint64_t hostPageAlignDown(uint64_t address)
{
    return address & ~(static_cast<uint64_t>(getpagesize()) - 1);
}

void fuseShutdownHook()
{
}

void fuseExitHintsHook()
{
}
