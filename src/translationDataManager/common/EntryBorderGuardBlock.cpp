// Guard blocks and the unbinding of a border block from the partition that owns its address.
#include "translationDataManager/common/EntryBorderGuardBlock.h"

#include "errorManager/tamber/NullTargetCodeEntries.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"

EntryBorderGuardBlock::EntryBorderGuardBlock(BasicBlock* source, Partition* owner,
                                             ThreadContext* thread)
{
    setTriggerWord(static_cast<uint32_t>(TRIGGER_THRESHOLD));
    // Entering a guard's own code is a jump into an unprepared guard: fatal.
    storeTargetCode(runLittleEndian
                        ? reinterpret_cast<uint64_t>(NullTargetCodeEntries::borderGuardErrorEntryLE())
                        : reinterpret_cast<uint64_t>(NullTargetCodeEntries::borderGuardErrorEntry()),
                    nullptr, true);
    successorCache = nullptr;
    subjectCodeBackup = nullptr;
    subjectAddress = 0;
    nextSameAddress = nullptr;
    codeInfo = nullptr;
    flags = BLOCK_TRACE;
    secondFlags = 0;
    stateWord = initialPrecisionStateBit();
    stateMask = initialPrecisionStateBit();
    sourceBlock = source;
    ownerPartition = owner;
    const uint64_t sourceState = source->stateWord;
    targetBlock = owner->findOrCreateBlock(thread, source->subjectAddress.get(), &sourceState);
}

void BasicBlock::detachFromPartition()
{
    EntryBorderGuardBlock* guard = entryBorderGuard.get();
    Partition* owner = partition.get();
    if (guard && owner) {
        owner->releaseGuard(guard);
    }
}
