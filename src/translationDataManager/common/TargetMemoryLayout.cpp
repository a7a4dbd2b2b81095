// Start-up state of the chunk area, the subject access flags and the subject region list.
#include "translationDataManager/common/TargetMemoryLayout.h"

#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "utility/SpinLock.h"

void initialiseTargetMemoryLayout(ThreadContext*)
{
    SpinLock::init(&chunkListLock);
    if (memorySourceChunkBase <= 0x8FFFFFFFFFull) {
        memorySourceChunkBase = ChunkAddressManager::kDefaultChunkBase;
    }
    memoryConsistencyActive = memoryConsistencyMode != 0;
    directSubjectAccess = memoryConsistencyMode != 3;
    // The host page size is recorded by the page tables' initialiser.
    glue::resetSubjectRegions();
}
