// Block lookup through the partition's table, block creation, and the partition's life cycle.
#include "translationDataManager/common/Partition.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/AbstractTargetCodeStore.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BlockMap.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeBackupStore.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/ThreadIdList.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/MemoryBarriers.h"
#include "utility/SpinLock.h"

#include <sched.h>

namespace {

// Both tests are needed: a set holds different addresses that share bits 2-14, and one address can
// have several blocks that differ in their state word.
bool answers(const BasicBlock* block, SubjectAddress address, uint64_t stateWord)
{
    return block->subjectAddress.get() == address && block->matchesState(stateWord);
}

// Table writes go through here because searchTable reads the slots without holding the block map's
// lock.
void storeSlot(BasicBlock** slot, BasicBlock* block)
{
    // One aligned 64-bit store: lock-free readers see the old or the new block.
    *reinterpret_cast<BasicBlock* volatile*>(slot) = block;
}

}  // namespace

// The always switch is tested first, so it wins when both are set; the own flag counts only when
// neither is.
bool Partition::effectivelyVolatile(uint8_t ownFlag)
{
    if (FORCE_PARTITIONS_ALWAYS_VOLATILE_SW) {
        return true;
    }
    if (FORCE_PARTITIONS_NEVER_VOLATILE_SW) {
        return false;
    }
    return ownFlag != 0;
}

Partition::Partition(uint32_t lowAddress, uint32_t highAddress, uint8_t isVolatile,
                     TaggedMemoryPool* ownPool, const LibraryDescriptor* libraryDescriptor)
{
    resetTable();
    blockMap = ownPool->getBlockMap();
    pool = ownPool;
    low = lowAddress;
    high = highAddress;
    descriptor = LibraryDescriptor::copyOf(libraryDescriptor);
    volatileFlag = isVolatile;
    generation = 0;
    inRangeCreations = 0;
    lastWrittenAddress = 0;
    // The empty mark is this pair of values; dirtyRangeEmpty tests both, so they have to be set
    // together.
    dirtyLow = kEmptyDirtyLow;
    dirtyHigh = 0;
    recheckCount = 0;
}

Partition::~Partition()
{
    // The check works on the pool's blocks, so it has to come before the pool is deleted; after
    // clearBlocks the pool is null and the check is skipped.
    if (VOLATILE_SELF_CHECKING_CODE_SW && isVolatile() && pool != nullptr &&
        CHECK_CODE_ON_PARTITION_DEATH_SW) {
        SubjectCodeBackupStore::checkBlocks(pool);
    }
    LibraryDescriptor::release(descriptor);
    descriptor = nullptr;
    delete pool;
    pool = nullptr;
}

// Empty slots hold the miss block instead of null, so a lookup can test a slot's block without a
// null check. The victim slots are reset too: 8192 * 4 + 4 = 32772 slots, or 8193 rounds.
void Partition::resetTable()
{
    BasicBlock* miss = getMissBlock();
    // Four slots a round: every partition's creation fills all of them.
    static_assert(kTableSlots % 4 == 0, "the table fills in rounds of four slots");
    for (BasicBlock** slot = blockTable; slot != blockTable + kTableSlots; slot += 4) {
        storeSlot(slot, miss);
        storeSlot(slot + 1, miss);
        storeSlot(slot + 2, miss);
        storeSlot(slot + 3, miss);
    }
}

// Looks in the address's own set first, then in the victim slots that all sets share. For address
// 0x10008 the set index is 0x4002 & 0x1FFF = 2, so its ways are slots 8 to 11. Null means that the
// caller has to ask the block map.
BasicBlock* Partition::searchTable(SubjectAddress address, uint64_t stateWord)
{
    BasicBlock** set = &blockTable[kWays * setIndexOf(address)];
    for (uint32_t way = 0; way < kWays; ++way) {
        BasicBlock* block = set[way];
        if (answers(block, address, stateWord)) {
            return block;
        }
    }
    for (uint32_t victim = 0; victim < kVictimSlots; ++victim) {
        BasicBlock* block = blockTable[kVictimBase + victim];
        if (!answers(block, address, stateWord)) {
            continue;
        }
        uint32_t way = nextPseudoRandomWay();
        // A victim hit swaps places with a random way of the set, so the next search finds it
        // sooner. The way's old block is saved first; in the other order it would drop out of the
        // table and the found block would stand in it twice.
        storeSlot(&blockTable[kVictimBase + victim], set[way]);
        storeSlot(&set[way], block);
        // Another thread may have changed the slot meanwhile; the block itself never changes.
        return answers(block, address, stateWord) ? block : nullptr;
    }
    return nullptr;
}

// The lock is held from the search to the linking, so two threads that miss on the same address
// and state cannot both make a block. Blocks of one address form a chain through nextSameAddress,
// one for each state word asked for.
BasicBlock* Partition::findOrCreateInMap(ThreadContext* thread, SubjectAddress address,
                                         uint64_t stateWord)
{
    ManagerSpinLock::lock(&blockMap->lock, thread);
    BasicBlock** head = blockMap->findOrInsert(address);
    BasicBlock* last = nullptr;
    for (BasicBlock* block = *head; block != nullptr; block = block->nextSameAddress) {
        if (block->matchesState(stateWord)) {
            ManagerSpinLock::unlock(&blockMap->lock, thread);
            return block;
        }
        last = block;
    }
    BasicBlock* block;
    // Both bounds are inclusive. An address outside them still gets a block in this partition's
    // map, but a border block, and it is not counted in inRangeCreations.
    if (contains(address)) {
        ++inRangeCreations;
        block = pool->allocateBlock(address, stateWord, thread);
    } else {
        block = pool->allocateBorderBlock(address, stateWord, thread);
    }
    // The new block goes to the chain's end, and only once allocated; an empty chain gets it as
    // its head.
    if (last != nullptr) {
        last->nextSameAddress = block;
    } else {
        *head = block;
    }
    ManagerSpinLock::unlock(&blockMap->lock, thread);
    return block;
}

// Puts a block that the table search missed into its set. Whatever is pushed out of the table
// stays in the block map, so a later lookup finds it there again.
void Partition::enterIntoTable(BasicBlock* block)
{
    BasicBlock* miss = getMissBlock();
    BasicBlock** set = &blockTable[kWays * setIndexOf(block->subjectAddress.get())];
    // Ways fill from 0 up, so a miss block in the last way means there is still room. The loop can
    // stop at the last way without testing it, as this check already did.
    if (set[kWays - 1] == miss) {
        uint32_t way = 0;
        while (way < kWays - 1 && set[way] != miss) {
            ++way;
        }
        storeSlot(&set[way], block);
        return;
    }
    uint32_t way = nextPseudoRandomWay();
    // A full set gives up a random way, whose block moves to the victim slot of the same number:
    // way 2 goes to slot 32768 + 2 = 32770, replacing what was there.
    storeSlot(&blockTable[kVictimBase + way], set[way]);
    storeSlot(&set[way], block);
}

BasicBlock* Partition::findOrCreateBlock(ThreadContext* thread, SubjectAddress address,
                                         const uint64_t* stateWord)
{
    BasicBlock* found = searchTable(address, *stateWord);
    // The miss block answers 0xFFFFFFFF from an empty slot; it is never a result.
    if (found != nullptr && found != getMissBlock()) {
        return found;
    }
    // Reached on a table miss only, so the common case takes no lock. The block is entered into
    // the table whether it was found in the map or newly made.
    BasicBlock* block = findOrCreateInMap(thread, address, *stateWord);
    enterIntoTable(block);
    return block;
}

int Partition::prepareForDestruction()
{
    if (pool != nullptr) {
        pool->unlinkAllBlocks();
    }
    // The full barrier makes the cut links visible before the threads are counted; otherwise a
    // thread could still enter over an old link after the count had found none.
    hwsync();
    if (threadManager == nullptr || threadManager->countThreadsInRegion(this) < 1) {
        return 0;
    }
    threadManager->interruptThreads(INTERP_ONLY_SIGNAL, this);
    while (threadManager->countThreadsInRegion(this) != 0) {
        sched_yield();
    }
    return 1;
}

void Partition::clearBlocks()
{
    // Waiting has to come first, since threads may be running code that belongs to the pool. The
    // table is reset before the pool goes, so that no slot is left pointing at a deleted block.
    int waited = prepareForDestruction();
    resetTable();
    if (pool != nullptr) {
        delete pool;
        inRangeCreations = 0;
        // From here on a lookup that misses the table has no map to go to, so no block may be
        // requested while these two are null.
        pool = nullptr;
        blockMap = nullptr;
    }
    if (waited == 1) {
        codeChangedFlag = 0;
    }
}

void Partition::reprotectDirtyRange()
{
    if (dirtyRangeEmpty()) {
        return;
    }
    // dirtyHigh is exclusive, so the difference is the length in bytes: 0x1000 to 0x3000 gives
    // 0x2000. Only the second flag differs from the call in makeWritable.
    neighbours::protectRegion(dirtyLow, dirtyHigh - dirtyLow, true, false, true);
    generation = generation + 1;
    // One lwsync orders the generation store before the range reset; a second in a row adds
    // nothing.
    lwsync();
    dirtyLow = kEmptyDirtyLow;
    dirtyHigh = 0;
}

void Partition::makeWritable()
{
    // The whole partition counts as dirty from here on. The range is published before the pages
    // become writable, so that block entries can be checked against it by the time code changes.
    dirtyLow = low;
    dirtyHigh = static_cast<uint64_t>(high) + 1;
    lwsync();
    generation += dirtyRangeEmpty() ? 1 : 2;
    if (SELF_CHECKING_CODE_ALLOWS_GB && threadManager != nullptr) {
        hwsync();
        // Threads inside the partition must have taken the interrupt before the pages open for
        // writing; otherwise they could go on in blocks they entered before the range was
        // published.
        waitForInterruptedThreads();
    }
    neighbours::protectRegion(dirtyLow, dirtyHigh - dirtyLow, true, true, true);
    if (SELF_CHECKING_CODE_ALLOWS_GB) {
        codeChangedFlag = 0;
    }
}

void Partition::waitForInterruptedThreads()
{
    // Every request after this point is newer than the dirty range just published; a thread
    // has seen it once its stamp is newer than this value.
    const uint32_t before = static_cast<uint32_t>(threadManager->interruptWord());
    ThreadIdList ids;
    uint32_t listed;
    for (;;) {
        // Room for every thread: one that is not listed would not be waited for. Threads made
        // between the count and the walk make the list too small; then ask again.
        if (!ids.reserve(threadManager->getThreadCount() + kSpareWaitSlots)) {
            ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                             "Partition::makeWritable: out of memory");
            return;
        }
        listed = threadManager->interruptThreads(INTERP_ONLY_SIGNAL, this, ids.data(),
                                                 ids.capacity());
        // A result above the capacity means that some threads were left out of the list, so the
        // list is enlarged and the interrupts are sent again.
        if (listed <= ids.capacity()) {
            break;
        }
    }
    lwsync();
    isync();
    while (listed > 0) {
        sched_yield();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < listed; ++i) {
            // The context is looked up by id in each round, because a thread may end while this
            // one yields.
            ThreadContext* t = threadManager->findContextByTid(ids.data()[i]);
            if (t == nullptr) {
                continue; // gone meanwhile
            }
            uint32_t stamp = __atomic_load_n(&t->interruptStamp, __ATOMIC_ACQUIRE);
            // The signed difference survives a wrap of the stamp: with before 0xFFFFFFFF and stamp
            // 1 it is 2, so the thread is done. An equal stamp gives 0 and keeps it listed. Ids
            // are compacted in place, which works because kept never passes i.
            if (static_cast<int32_t>(stamp - before) <= 0) {
                ids.data()[kept++] = ids.data()[i];
            }
        }
        listed = kept;
    }
}

void Partition::saveToBlockCache()
{
    // isVolatile includes the two switches, so forcing partitions volatile also stops them from
    // being saved.
    if (descriptor != nullptr && descriptor->cacheable == 1 && !isVolatile()) {
        SbcRepository::instance()->saveCache(descriptor, low, pool);
    }
}

EntryBorderGuardBlock* Partition::allocateGuard(BasicBlock* borderBlock, ThreadContext* thread)
{
    return pool->allocateGuard(borderBlock, this, thread);
}

void Partition::releaseGuard(EntryBorderGuardBlock* guard)
{
    pool->releaseGuard(guard);
}

BasicBlock* Partition::findNearestEntryAtOrBelow(uint64_t hostAddress, ThreadContext* thread)
{
    if (thread == nullptr || thread->cachedPartition == nullptr) {
        return nullptr;
    }
    TaggedMemoryPool* pool = thread->cachedPartition->pool;
    if (pool == nullptr || pool->blockMap == nullptr || pool->basicBlockCodeStore == nullptr) {
        return nullptr;
    }
    bool inStores = pool->basicBlockCodeStore->containsTargetAddress(hostAddress) ||
                    (pool->groupBlockCodeStore != nullptr &&
                     pool->groupBlockCodeStore->containsTargetAddress(hostAddress));
    // Without this test, an address beyond all generated code would still be matched to the
    // highest block below it.
    if (!inStores) {
        return nullptr;
    }
    // No lock: this runs while a crash report is written.
    BasicBlock* nearest = nullptr;
    uint64_t nearestCode = 0;
    for (BasicBlock* block = pool->blockMap->firstBlock(); block != nullptr;
         block = pool->blockMap->nextBlock()) {
        uint64_t code = block->getTargetCodePtr();
        // The whole map is walked, since its order says nothing about code addresses. With code at
        // 0x100, 0x180 and 0x200, address 0x1A0 gives the block at 0x180. A block whose code
        // pointer is 0 is never chosen, as nearestCode starts at 0.
        if (code <= hostAddress && code > nearestCode) {
            nearest = block;
            nearestCode = code;
        }
    }
    return nearest;
}
