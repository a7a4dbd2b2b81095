// Successor caches: set choice, victim swaps and refills through the thread's partition.
#include "translationDataManager/common/SuccessorCache.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/SubjectStateWord.h"
#include "translationDataManager/common/TaggedMemoryPool.h"

// Sets up and searches a small cache of successor blocks, falling back to the thread's partition
// on a miss. A lookup tries the four ways of the address's set, then the shared victim slots, and
// a block from the partition is entered for next time. Slots are compared and moved as raw words,
// because an empty slot is recognised by its exact bit pattern. A cache must be initialised before
// its first lookup, as is done here right after allocation.
SuccessorCache* TaggedMemoryPool::allocateBlockLinkRecord(ThreadContext* thread)
{
    SuccessorCache* cache = static_cast<SuccessorCache*>(allocateSuccessorCache(thread));
    cache->initialise();
    return cache;
}

void SuccessorCache::initialise()
{
    uint64_t visibleMiss;
    copyMissBlockPointer(&visibleMiss);
    for (uint32_t i = 0; i < kSetSlots; ++i) {
        // The raw store below comes after this call, so the slot ends up holding the word from
        // copyMissBlockPointer.
        setSlots[i].initToMissBlock();
        static_assert(sizeof setSlots[i] == sizeof visibleMiss, "slots are 64-bit words");
        *reinterpret_cast<uint64_t*>(&setSlots[i]) = visibleMiss;
    }
    for (uint32_t i = 0; i < kVictimSlots; ++i) {
        victimSlots[i].initToMissBlock();
        *reinterpret_cast<uint64_t*>(&victimSlots[i]) = visibleMiss;
    }
    stateWord = initialPrecisionStateBit();
}

namespace {

void copySlot(TCAccessedVariable<BasicBlock*>* to, const TCAccessedVariable<BasicBlock*>* from)
{
    // Copied in shared form: one aligned 64-bit store.
    *static_cast<volatile uint64_t*>(static_cast<void*>(to)) =
        *static_cast<const volatile uint64_t*>(from->storage());
}

uint64_t rawSlot(const TCAccessedVariable<BasicBlock*>& slot)
{
    return *static_cast<const volatile uint64_t*>(slot.storage());
}

// An empty slot holds the visible miss-block pointer, whatever its byte order.
BasicBlock* slotBlock(const TCAccessedVariable<BasicBlock*>& slot)
{
    return rawSlot(slot) == visibleMissBlockPointer ? getMissBlock() : slot.get();
}

bool slotEmpty(const TCAccessedVariable<BasicBlock*>& slot)
{
    return rawSlot(slot) == visibleMissBlockPointer;
}

}  // namespace

BasicBlock* SuccessorCache::findCandidate(SubjectAddress address)
{
    // Address 0x1008 has set index 2, so its ways are slots 8 to 11.
    TCAccessedVariable<BasicBlock*>* set = &setSlots[kWays * setIndexOf(address)];
    BasicBlock* candidate = nullptr;
    for (uint32_t way = 0; way < kWays && candidate == nullptr; ++way) {
        BasicBlock* block = slotBlock(set[way]);
        // An empty slot yields the miss block, so there is always a block to compare and no null
        // test is needed.
        if (block->subjectAddress.get() == address) {
            candidate = block;
        }
    }
    for (uint32_t victim = 0; victim < kVictimSlots && candidate == nullptr; ++victim) {
        BasicBlock* block = slotBlock(victimSlots[victim]);
        if (block->subjectAddress.get() != address) {
            continue;
        }
        // A victim hit trades places with a random way of the set. The way's content goes to the
        // victim slot before it is overwritten, and `block` already holds the hit, so neither is
        // lost.
        uint32_t way = nextPseudoRandomWay();
        copySlot(&victimSlots[victim], &set[way]);
        set[way] = block;
        // The address is read again after the swap; if it no longer matches, the search ends as a
        // miss.
        if (block->subjectAddress.get() == address) {
            candidate = block;
        }
        break;
    }
    // The miss block may itself match the address, but callers must see that as nothing found.
    return candidate == getMissBlock() ? nullptr : candidate;
}

void SuccessorCache::enter(BasicBlock* block)
{
    TCAccessedVariable<BasicBlock*>* set = &setSlots[kWays * setIndexOf(block->subjectAddress.get())];
    // Ways fill from 0 upwards, so a filled last way is taken to mean a full set.
    if (slotEmpty(set[kWays - 1])) {
        uint32_t way = 0;
        while (way < kWays - 1 && !slotEmpty(set[way])) {
            ++way;
        }
        set[way] = block;
        return;
    }
    // In a full set the displaced block moves to the victim slot with the same number as its way:
    // way 2 of set 1 is slot 6 and goes to victim 2. What that victim slot held leaves the cache.
    uint32_t way = nextPseudoRandomWay();
    copySlot(&victimSlots[way], &set[way]);
    set[way] = block;
}

BasicBlock* SuccessorCache::setSlot(uint32_t index) const
{
    return slotBlock(setSlots[index]);
}

BasicBlock* SuccessorCache::victimSlot(uint32_t index) const
{
    return slotBlock(victimSlots[index]);
}

BasicBlock* SuccessorCache::lookup(ThreadContext* thread, SubjectAddress address)
{
    if (BasicBlock* candidate = findCandidate(address)) {
        return candidate;
    }
    // The cache's own state word is passed on without a refresh, and a hit above is accepted on
    // its address alone.
    BasicBlock* block = thread->cachedPartition->findOrCreateBlock(thread, address, &stateWord);
    enter(block);
    return block;
}

BasicBlock* SuccessorCache::lookupWithState(ThreadContext* thread, SubjectAddress address)
{
    uint64_t requested;
    // The result goes to a local, so stateWord keeps its refresh kind for the next lookup.
    refreshStateWord(&requested, &stateWord, thread);
    BasicBlock* candidate = findCandidate(address);
    // findCandidate compares addresses only, so the state is tested here. A block in another state
    // counts as a miss and is not removed, so blocks of one address in different states can be
    // cached together.
    if (candidate != nullptr && candidate->matchesState(requested)) {
        return candidate;
    }
    BasicBlock* block = thread->cachedPartition->findOrCreateBlock(thread, address, &requested);
    enter(block);
    return block;
}

extern "C" BasicBlock* findSuccessorFromTargetCode(ThreadContext* thread, SubjectAddress address,
                                                   SuccessorCache* cache)
{
    // Set before the lookup, which may go on to create a block in the partition.
    thread->inTranslator = 1;
    BasicBlock* block = cache->lookup(thread, address);
    ExceptionMechanism::leaveTranslatorAtBlock(block, thread);
    return block;
}

extern "C" BasicBlock* findSuccessorWithModeFromTargetCode(ThreadContext* thread,
                                                           SubjectAddress address,
                                                           SuccessorCache* cache)
{
    thread->inTranslator = 1;
    // Differs from findSuccessorFromTargetCode in this call alone: the block must also fit the
    // thread's current state.
    BasicBlock* block = cache->lookupWithState(thread, address);
    ExceptionMechanism::leaveTranslatorAtBlock(block, thread);
    return block;
}
