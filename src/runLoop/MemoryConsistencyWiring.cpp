/*
 * Connects the memory-consistency code to the daemon channel, the subject's memory areas and the
 * code manager. Small adapters are stored as function pointers in memoryConsistencyHooks, and each
 * finds its target through a global when it is called. Those that need the daemon channel or the
 * code manager check for null first, so a call made before these exist does nothing or returns -1.
 */
#include "runLoop/MemoryConsistencyWiring.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "zvDaemon/client/VellocServerChannel.h"

namespace {

VellocServerChannel* channel()
{
    return theFuse != nullptr ? theFuse->getDaemonChannel() : nullptr;
}

// A result of -1 means there is no daemon channel to ask; otherwise the daemon's answer is
// converted to int.
int cpuFromDaemon(ThreadContext* t)
{
    VellocServerChannel* c = channel();
    return c != nullptr ? int(c->getCpuAndWatch(t)) : -1;
}

void endLoadWatch()
{
    if (VellocServerChannel* c = channel())
        c->endCpuLoadWatch();
}

class ReprotectVolatile : public PartitionFunctor {
public:
    void operator()(Partition* partition) override
    {
        // Partitions that are not volatile are left alone, and a null entry in the walk is passed
        // over.
        if (partition != nullptr && partition->isVolatile())
            partition->reprotectDirtyRange();
    }
};

void reprotectVolatilePartitions(ThreadContext*)
{
    // The functor lives on the stack, which is enough as long as the walk uses it only until
    // forEachActivePartition returns.
    ReprotectVolatile reprotect;
    if (subjectCodeManager != nullptr)
        subjectCodeManager->forEachActivePartition(reprotect);
}

// The caller holds the region lock.
void moveAllRegions(uint32_t window)
{
    // The head and tail are markers, not areas to move: the walk starts behind the head and stops
    // at the tail, so an empty list moves nothing.
    for (VMArea* area = RangeMemoryManager::head()->next;
         area != nullptr && area != RangeMemoryManager::tail(); area = area->next)
        MultiRangePosixMemoryMapper::promoteRegion(area->start, area->size, window);
}

// Moves the whole area found for the address, not just the page. For an area at 0x10000 of size
// 0x3000, address 0x11234 promotes all 0x3000 bytes from 0x10000. False means no area was found
// and nothing moved.
bool moveRegionHolding(uint32_t address, uint32_t window)
{
    VMArea* area = RangeMemoryManager::findArea(address);
    if (area == nullptr)
        return false;
    MultiRangePosixMemoryMapper::promoteRegion(area->start, area->size, window);
    return true;
}

void destroyAllPartitions(ThreadContext*)
{
    if (subjectCodeManager != nullptr)
        subjectCodeManager->destroyAllPartitions();
}

void refreshMemoryConsistentCode()
{
    if (subjectCodeManager != nullptr)
        subjectCodeManager->refreshMemoryConsistentCode();
}

// Blocks translated from now on use the memory-consistent forms for shared pages; the next
// preparation of the settings keeps the flag while the mode stays 3.
void selectSharedPageCode()
{
    translationSettings.memoryConsistent = 1;
}

} // namespace

// Only stores pointers and calls none of them, so it needs no channel or code manager yet; the
// hooks must be set before the consistency code first calls through them.
void wireMemoryConsistency()
{
    memoryConsistencyHooks.getCpuAndWatch = &cpuFromDaemon;
    memoryConsistencyHooks.endCpuLoadWatch = &endLoadWatch;
    memoryConsistencyHooks.reprotectVolatilePartitions = &reprotectVolatilePartitions;
    memoryConsistencyHooks.moveAllRegionsToWindow = &moveAllRegions;
    memoryConsistencyHooks.moveRegionToWindow = &moveRegionHolding;
    memoryConsistencyHooks.destroyAllPartitions = &destroyAllPartitions;
    memoryConsistencyHooks.refreshMemoryConsistentCode = &refreshMemoryConsistentCode;
    memoryConsistencyHooks.selectSharedPageCode = &selectSharedPageCode;
}
