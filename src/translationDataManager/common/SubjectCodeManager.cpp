// The subject code manager: its lock, lookup, activation and deactivation of partitions, the
// flush, preloading and saving to the shared block cache.
#include "translationDataManager/common/SubjectCodeManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BlockMap.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/CodeCacheForkLocks.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeFetch.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/MemoryBarriers.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <stdlib.h>

SubjectCodeManagerBase* subjectCodeManager = nullptr;

namespace {
// Stands in while no manager exists, so that whoever asks for the lock word gets a usable address
// either way.
uint32_t lockWordWithoutManager;
}

uint32_t* subjectCodeManagerLockWord()
{
    return subjectCodeManager != nullptr ? subjectCodeManager->lockWord()
                                         : &lockWordWithoutManager;
}

SubjectCodeManagerBase* createSubjectCodeManager()
{
    if (SINGLE_PARTITION) {
        return new SinglePartitionCodeManager();
    }
    return new SubjectCodeManager();
}

// --- Descriptions ---

bool PartitionDescription::isVolatile() const
{
    return Partition::effectivelyVolatile(volatileFlag);
}

// The descriptor is the key under which the repository finds a stored cache, so a range without
// one can't be loaded.
bool PartitionDescription::isCacheEligible() const
{
    return descriptor != nullptr && !isVolatile();
}

// --- The lock ---

SubjectCodeManagerBase::SubjectCodeManagerBase() : lock(0)
{
    // Installed by the base constructor, so both kinds of manager provide the lock word and the
    // fork hooks as soon as they are built.
    subjectCodeManagerLockHook = subjectCodeManagerLockWord;
    codeCacheForkLocks = ForkLeafLockHooks{holdCodeCacheForFork, releaseCodeCacheAfterFork};
}

void SubjectCodeManagerBase::acquireLock(ThreadContext* thread)
{
    lockDroppingCachedPartition(&lock, thread);
}

void SubjectCodeManagerBase::releaseLock(ThreadContext* thread)
{
    SpinLock::unlock(&lock, thread);
}

namespace {

// Detaches the blocks of one partition from each other and from other partitions, so that
// execution falls back to the run loop instead of following a chain.
class UnlinkPartitionBlocks : public PartitionFunctor {
public:
    void operator()(Partition* partition) override
    {
        // A partition may have no pool, and then it has no blocks to detach.
        if (partition == nullptr || partition->pool == nullptr)
            return;
        TaggedMemoryPool* pool = partition->pool;
        // Border links first; then the chains inside the partition, which jump through the
        // successor's code pointer: pointed back at the entry glue, they lead to the run loop.
        pool->unlinkAllBlocks();
        if (BlockMap* map = pool->blockMap) {
            const uint64_t entry = currentOrderEntry(glue::blockEntry());
            for (BasicBlock* block = map->firstBlock(); block != nullptr;
                 block = map->nextBlock()) {
                // Address 0 holds the leave stub, which is no translation. A border block
                // keeps its crossing code: detached above, that leads to the block-miss path and
                // the address's own partition, where the entry glue would translate it within
                // this partition's bounds, as a block of no instruction that loops on itself.
                if (block->subjectAddress != 0 && !(block->secondFlags & BLOCK_BORDER))
                    block->storeTargetCode(entry, nullptr, false);
            }
        }
        // The full barrier orders the rewritten code pointers before any later memory access of
        // this thread.
        hwsync();
    }
};

} // namespace

// Takes no lock itself, though it walks the active list.
void SubjectCodeManagerBase::unlinkAllPartitionBlocks()
{
    UnlinkPartitionBlocks unlink;
    forEachActivePartition(unlink);
}

void SubjectCodeManagerBase::assertLockHeld(ThreadContext* thread)
{
    if (!SpinLock::isHeldBy(&lock, thread)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Error - SCM lock should be held for this operation.");
    }
}

// --- Construction ---

SubjectCodeManager::SubjectCodeManager()
    : flushRequested(0), recentInsertIndex(0), lastDescribedDescription(nullptr),
      lastAddedDescription(nullptr)
{
    for (uint32_t i = 0; i < kRecentSlots; ++i) {
        recent[i] = nullptr;
    }
}

// Descriptions come from malloc, so they go back through free once their descriptor reference is
// dropped; partitions are made with new and deleted.
SubjectCodeManager::~SubjectCodeManager()
{
    for (PartitionDescription* d = descriptions.begin(); d != nullptr; d = descriptions.next()) {
        LibraryDescriptor::release(d->descriptor);
        free(d);
    }
    // No deactivation, saving or waiting at shutdown.
    for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
        delete p;
    }
}

// --- Recent-partition cache ---

void SubjectCodeManager::insertRecent(Partition* partition)
{
    // Slots are filled in turn and the index wraps to 0 after the last, so a new entry replaces
    // whatever is at the index, even when forgetRecent has emptied another slot.
    recent[recentInsertIndex] = partition;
    if (++recentInsertIndex == kRecentSlots) {
        recentInsertIndex = 0;
    }
}

// Stopping at the first match is enough: a partition is inserted only when it is new or when the
// search of the slots has missed it, so it holds at most one slot. Without this call before a
// partition is deleted, a lookup would follow a dangling pointer.
void SubjectCodeManager::forgetRecent(Partition* partition)
{
    for (uint32_t i = 0; i < kRecentSlots; ++i) {
        if (recent[i] == partition) {
            recent[i] = nullptr;
            return;
        }
    }
}

// --- Lookup ---

Partition* SubjectCodeManager::findActiveThroughList(uint32_t address)
{
    // The recent slots are tried first, and a hit there changes nothing. Only a hit in the full
    // list enters the partition into the slots.
    for (uint32_t i = 0; i < kRecentSlots; ++i) {
        if (recent[i] != nullptr && recent[i]->contains(address)) {
            return recent[i];
        }
    }
    for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
        if (p->contains(address)) {
            insertRecent(p);
            return p;
        }
    }
    return nullptr;
}

Partition* SubjectCodeManager::findActivePartition(uint32_t address)
{
    return findActiveThroughList(address);
}

// Finds the partition for an address, activating its description when none is active yet. Null
// tells the caller that no translated code can be had there.
Partition* SubjectCodeManager::acquirePartition(uint32_t address)
{
    if (Partition* p = findActiveThroughList(address)) {
        return p;
    }
    PartitionDescription* d = findPartitionDescription(address);
    if (d == nullptr) {
        // Unmapped code: the caller raises SIGSEGV for the subject after releasing the lock.
        return nullptr;
    }
    // No partition is made for memory x86 may not execute (a data page, the stack): making one
    // would write-protect it for nothing. The caller interprets, which raises the fault.
    if (codeFetchAt(address) == CodeFetch::kDenied)
        return nullptr;
    // Activation frees the description, so d must not be used after this call.
    Partition* p = activatePartition(d);
    if (p == nullptr) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "SubjectCodeManager::acquirePartition:No active partition could be acquired for "
            "SubjectAddress 0x%lx",
            static_cast<unsigned long>(address));
    }
    return p;
}

PartitionDescription* SubjectCodeManager::findPartitionDescription(uint32_t address)
{
    for (PartitionDescription* d = descriptions.begin(); d != nullptr; d = descriptions.next()) {
        if (d->contains(address)) {
            return d;
        }
    }
    return nullptr;
}

// Both ends have to lie in the same partition. A range that starts in one active partition and
// ends in the next gives false, although each end is covered.
bool SubjectCodeManager::isRangeInOneActivePartition(uint32_t low, uint32_t high)
{
    for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
        if (p->contains(low) && p->contains(high)) {
            return true;
        }
    }
    return false;
}

// --- Activation ---

Partition* SubjectCodeManager::activatePartition(PartitionDescription* d)
{
    // Turns a description into a partition, preferring stored translations. A pool still null
    // after the load means that the repository had nothing to use, and an empty pool for the range
    // is made instead.
    if (d->isCacheEligible()) {
        TaggedMemoryPool* pool = nullptr;
        SbcRepository::instance()->loadCacheFor(d->descriptor, d->low, &pool);
        if (pool != nullptr) {
            return createPartition(d, pool);
        }
    }
    TaggedMemoryPool* pool = SbcRepository::instance()->createPartitionPool(d->low, d->high);
    return createPartition(d, pool);
}

// Puts a partition over the pool in the place of the description, which is consumed: the range
// moves from one list to the other, so it is never found in both once this returns.
Partition* SubjectCodeManager::createPartition(PartitionDescription* d, TaggedMemoryPool* pool)
{
    const bool isVolatile = d->isVolatile();
    if (isVolatile) {
        neighbours::raisePreciseExceptionLevel(4);
        if (isFlushRequested()) {
            HostSignals::sendInterruptProd(Utility::getThreadId());
        }
    }
    // The bounds and the descriptor are read from d here because removePartitionDescription below
    // releases the descriptor and frees d.
    Partition* p = new Partition(d->low, d->high, isVolatile ? 1 : 0, pool, d->descriptor);
    active.pushFront(p);
    insertRecent(p);
    removePartitionDescription(d);
    // Later writes into the range fault and reach noteCodeWrite.
    neighbours::protectPartitionRange(p, true, false, true);
    if (LOAD_BLOCKSTORES_IN_ADVANCE) {
        // Without a thread manager the context stays null, and preloadPartitionBlocks falls back
        // to the calling thread's.
        ThreadContext* thread =
            threadManager != nullptr ? threadManager->getCurrentContext(true) : nullptr;
        preloadPartitionBlocks(thread, pool);
    }
    return p;
}

namespace {

struct PreloadPass {
    uint64_t entryGlue;
};

// A block whose code pointer still leads to the entry glue has no translation of its own and is
// passed over; the others are handed to forceTranslationNext by subject address.
void forceIfTranslated(uint8_t* record, void* argument)
{
    BasicBlock* block = reinterpret_cast<BasicBlock*>(record);
    const PreloadPass* pass = static_cast<const PreloadPass*>(argument);
    // Compared in shared order, as stored.
    if (block->targetCodePtr != pass->entryGlue) {
        neighbours::forceTranslationNext(block->subjectAddress.get());
    }
}

}  // namespace

void SubjectCodeManager::preloadPartitionBlocks(ThreadContext* thread, TaggedMemoryPool* pool)
{
    if (thread == nullptr) {
        thread = callingThreadContext();
    }
    // The entry address is converted to shared order once, so that each record's stored pointer
    // can be compared with it directly.
    PreloadPass pass{inSharedOrder(currentOrderEntry(glue::blockEntry()))};
    // The pool's lock is held for the whole walk over its block records.
    ManagerSpinLock::lock(&pool->lock, thread);
    pool->basicBlockClass->forEachRecordInUse(forceIfTranslated, &pass);
    ManagerSpinLock::unlock(&pool->lock, thread);
}

// Unlinks and frees a description. The two remembered pointers are cleared first if they name it,
// since they would otherwise dangle.
void SubjectCodeManager::removePartitionDescription(PartitionDescription* d)
{
    descriptions.remove(d);
    if (d == lastDescribedDescription) {
        lastDescribedDescription = nullptr;
    }
    if (d == lastAddedDescription) {
        lastAddedDescription = nullptr;
    }
    LibraryDescriptor::release(d->descriptor);
    free(d);
}

// Takes over the caller's reference to the descriptor, which may be null; it is given back when
// the description is removed or the manager is destroyed.
PartitionDescription* SubjectCodeManager::newDescription(uint32_t low, uint32_t high,
                                                         LibraryDescriptor* descriptor,
                                                         bool isVolatile)
{
    PartitionDescription* d =
        static_cast<PartitionDescription*>(malloc(sizeof(PartitionDescription)));
    if (d == nullptr) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "MemoryPool::addArray:Failed to allocate memory");
    }
    d->low = low;
    d->high = high;
    d->descriptor = descriptor;
    d->volatileFlag = isVolatile ? 1 : 0;
    return d;
}

// The reverse of createPartition: the partition goes, but its range returns to the description
// list with the same bounds and volatility, so acquirePartition can activate it again later.
void SubjectCodeManager::deactivatePartition(Partition* p)
{
    neighbours::invalidateExecutionCounts(p->low, p->high);
    const bool isVolatile = p->isVolatile();
    LibraryDescriptor* copy = nullptr;
    // The modes are written into the descriptor before it is copied, so the copy kept by the new
    // description carries them.
    if (p->descriptor != nullptr) {
        neighbours::storePreciseCode(p->descriptor);
        neighbours::storeMemoryConsistencyMode(p->descriptor);
        copy = LibraryDescriptor::copyOf(p->descriptor, 1);
    }
    PartitionDescription* d = newDescription(p->low, p->high, copy, isVolatile);
    // The partition must be out of the slots and the active list before it is deleted, or a lookup
    // could return it.
    forgetRecent(p);
    active.remove(p);
    p->clearBlocks();
    // Needs the partition's bounds, so it has to come before the delete.
    if (isVolatile) {
        neighbours::protectPartitionRange(p, true, true, true);
    }
    delete p;
    descriptions.pushBack(d);
}

// Each pass removes the front partition from the active list, so the loop ends. The ranges stay
// known as descriptions, and only their translations are dropped.
void SubjectCodeManager::destroyAllPartitions()
{
    while (!active.empty()) {
        deactivatePartition(active.front());
    }
    lastDescribedDescription = nullptr;
    lastAddedDescription = nullptr;
}

// --- Flush ---

void SubjectCodeManager::requestFlush()
{
    // Only sets the flag; the partitions stay until some thread calls flushIfRequested.
    flushRequested = 1;
}

bool SubjectCodeManager::isFlushRequested()
{
    return flushRequested != 0;
}

// The flag is tested before the lock is taken, so a call with nothing pending costs one read. True
// means that a flush was done and partitions found earlier are gone.
bool SubjectCodeManager::flushIfRequested(ThreadContext* thread)
{
    if (!flushRequested) {
        return false;
    }
    acquireLock(thread);
    // Cleared before the work rather than after it, so a request that arrives during the flush
    // stays set for the next call.
    flushRequested = 0;
    // This may point at a partition that is about to be deleted.
    thread->cachedPartition = nullptr;
    destroyAllPartitions();
    // Code is made again under the modes now in force, and found in the cache under them.
    refreshPreciseCode();
    releaseLock(thread);
    return true;
}

// --- Start-up and saving ---

void SubjectCodeManager::preloadPartitions(ThreadContext*, uint32_t address)
{
    // Activates a description only if the repository has a cache for it. Otherwise the description
    // stays on its list and acquirePartition can activate it on demand.
    auto loadFromCache = [this](PartitionDescription* d) {
        if (d == nullptr || !d->isCacheEligible()) {
            return;
        }
        TaggedMemoryPool* pool = nullptr;
        SbcRepository::instance()->loadCacheFor(d->descriptor, d->low, &pool);
        if (pool != nullptr) {
            createPartition(d, pool);
        }
    };
    // When both addresses lie in one description, the entry's load may use it up; the second
    // search then returns null and loadFromCache ignores it. When the addresses are equal, one
    // load is enough.
    PartitionDescription* first = findPartitionDescription(address);
    const uint32_t entry = neighbours::programEntryAddress();
    if (entry != address) {
        loadFromCache(findPartitionDescription(entry));
        // The entry's partition may have consumed the description found first.
        first = findPartitionDescription(address);
    }
    loadFromCache(first);
}

void SubjectCodeManager::saveAllPartitions()
{
    // Two passes, because border links join partitions: each pool is unlinked before the first one
    // is saved.
    for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
        if (p->pool != nullptr) {
            p->pool->unlinkAllBlocks();
        }
        hwsync();
    }
    for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
        p->saveToBlockCache();
    }
    SbcRepository::instance()->saveIfAllowed();
}

// The list keeps the position of the walk itself, as next() takes no argument, so a functor must
// not start another walk over the active partitions, for example through a lookup.
void SubjectCodeManager::forEachActivePartition(PartitionFunctor& functor)
{
    for (Partition* p = active.begin(); p != nullptr; p = active.next()) {
        functor(p);
    }
}

void SubjectCodeManager::forEachPartitionDescription(DescriptionFunctor& functor)
{
    for (PartitionDescription* d = descriptions.begin(); d != nullptr; d = descriptions.next()) {
        functor(d);
    }
}

// Reaches only inactive ranges. An active partition's descriptor gets the mode in
// deactivatePartition, and after a flush every range is a description again.
void SubjectCodeManager::refreshPreciseCode()
{
    for (PartitionDescription* d = descriptions.begin(); d != nullptr; d = descriptions.next()) {
        if (d->descriptor != nullptr) {
            neighbours::storePreciseCode(d->descriptor);
        }
    }
}

// As refreshPreciseCode, for the memory consistency mode; descriptions without a descriptor have
// nowhere to keep it.
void SubjectCodeManager::refreshMemoryConsistentCode()
{
    for (PartitionDescription* d = descriptions.begin(); d != nullptr; d = descriptions.next()) {
        if (d->descriptor != nullptr) {
            neighbours::storeMemoryConsistencyMode(d->descriptor);
        }
    }
}

// --- The single-partition variant ---

SinglePartitionCodeManager::SinglePartitionCodeManager() : partition(nullptr)
{
    makeWholeSpacePartition();
}

SinglePartitionCodeManager::~SinglePartitionCodeManager()
{
    destroyPartition();
}

// One volatile partition covers every 32-bit address, 0 to 0xFFFFFFFF. It has no descriptor.
void SinglePartitionCodeManager::makeWholeSpacePartition()
{
    partition = new Partition(0, 0xFFFFFFFFu, 1, SbcRepository::instance()->getPool(), nullptr);
    // The partition owns the pool from now on.
    SbcRepository::instance()->releasePool();
}

// Expects a partition to exist. Its blocks are unlinked and the barrier passed before the delete,
// so the links are undone while the pool is still there.
void SinglePartitionCodeManager::destroyPartition()
{
    if (partition->pool != nullptr) {
        partition->pool->unlinkAllBlocks();
    }
    hwsync();
    delete partition;
    partition = nullptr;
}

// A replacement is made at once, because the other methods and the destructor rely on a partition
// being present.
void SinglePartitionCodeManager::destroyAllPartitions()
{
    destroyPartition();
    makeWholeSpacePartition();
}

// There are no partitions to save one by one here, so the repository alone decides what is
// written.
void SinglePartitionCodeManager::saveAllPartitions()
{
    SbcRepository::instance()->saveIfAllowed();
}
