// A block's cache of computed successors: 4 sets of 4 ways and 4 shared victim slots that
// generated code searches inline, and the lookups that refill it from the partition.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SUCCESSORCACHE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SUCCESSORCACHE_H

#include "translationDataManager/common/SubjectAddress.h"
#include "translationDataManager/common/TCAccessedVariable.h"

#include <stddef.h>
#include <stdint.h>

class BasicBlock;
class ThreadContext;

class SuccessorCache {
public:
    static constexpr uint32_t kSets = 4;
    static constexpr uint32_t kWays = 4;
    static constexpr uint32_t kSetSlots = kSets * kWays;
    static constexpr uint32_t kVictimSlots = 4;

    // Set of a target: bits 2-3 (generated code uses the same rule).
    static uint32_t setIndexOf(SubjectAddress address) { return (address >> 2) & (kSets - 1); }

    // Every slot empty; the state word carries the initial x87 precision.
    void initialise();

    BasicBlock* lookup(ThreadContext* thread, SubjectAddress address);
    // Also matches the thread's current state word (the cache's word refreshed).
    BasicBlock* lookupWithState(ThreadContext* thread, SubjectAddress address);

    // Slot contents (the miss block for an empty slot).
    BasicBlock* setSlot(uint32_t index) const;
    BasicBlock* victimSlot(uint32_t index) const;

    TCAccessedVariable<BasicBlock*> setSlots[kSetSlots];
    TCAccessedVariable<BasicBlock*> victimSlots[kVictimSlots];
    uint64_t stateWord;

private:
    BasicBlock* findCandidate(SubjectAddress address);
    void enter(BasicBlock* block);
};

static_assert(sizeof(SuccessorCache) == 168, "successor caches are 168 bytes");
static_assert(offsetof(SuccessorCache, stateWord) == 160, "generated code reads the sets first");

// Called from generated code when its inline search missed; the thread's inTranslator flag is
// set while the lookup runs, and a signal that became pending meanwhile is taken at the block.
extern "C" BasicBlock* findSuccessorFromTargetCode(ThreadContext* thread, SubjectAddress address,
                                                   SuccessorCache* cache);
extern "C" BasicBlock* findSuccessorWithModeFromTargetCode(ThreadContext* thread,
                                                           SubjectAddress address,
                                                           SuccessorCache* cache);

#endif
