#include "interpreter/common/GenericSubjectInterpreter.h"

#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/SubjectCodeManager.h"

namespace {

struct EmptyCacheOnStart {
    EmptyCacheOnStart() { GenericSubjectInterpreter::resetExecutionCounts(); }
};
EmptyCacheOnStart emptyCacheOnStart;

} // namespace

ExecutionCountCache executionCountCache;
const ExecutionCountPair emptyExecutionCountPair = {ExecutionCountCache::kEmptyAddress, 0};

GenericSubjectInterpreter::GenericSubjectInterpreter(ThreadContext* owner)
    : owner(owner), registerBlock(owner ? owner->registerBlock : nullptr), status(0), pc(0)
{
}

bool GenericSubjectInterpreter::shouldInterpret()
{
    return INTERPRET_ONLY || TRANSLATION_THRESHOLD != 0;
}

// STAND-IN (run loop): lookup with the victim swap.
uint32_t GenericSubjectInterpreter::lookupExecutionCount(uint32_t address)
{
    ExecutionCountPair* set = executionCountCache.ways[ExecutionCountCache::setOf(address)];
    for (uint32_t w = 0; w < ExecutionCountCache::kWays; ++w)
        if (set[w].address == address)
            return set[w].count;
    for (uint32_t v = 0; v < ExecutionCountCache::kVictims; ++v) {
        ExecutionCountPair& victim = executionCountCache.victims[v];
        if (victim.address == address) {
            uint32_t way = nextPseudoRandomWay();
            ExecutionCountPair found = victim;
            victim = set[way];
            set[way] = found;
            return found.count;
        }
    }
    return emptyExecutionCountPair.count;
}

// STAND-IN (run loop).
void GenericSubjectInterpreter::forceTranslationNext(uint32_t address)
{
    const ExecutionCountPair forced = {address, uint32_t(TRANSLATION_THRESHOLD) + 2};
    ExecutionCountPair* set = executionCountCache.ways[ExecutionCountCache::setOf(address)];
    for (uint32_t w = 0; w < ExecutionCountCache::kWays; ++w) {
        if (set[w].address == address) {
            set[w].count = forced.count;
            return;
        }
    }
    for (uint32_t v = 0; v < ExecutionCountCache::kVictims; ++v) {
        ExecutionCountPair& victim = executionCountCache.victims[v];
        if (victim.address == address) {
            uint32_t way = nextPseudoRandomWay();
            victim = set[way];
            set[way] = forced;
            return;
        }
    }
    for (uint32_t w = 0; w < ExecutionCountCache::kWays; ++w) {
        if (set[w].address == ExecutionCountCache::kEmptyAddress) {
            set[w] = forced;
            return;
        }
    }
    uint32_t way = nextPseudoRandomWay();
    executionCountCache.victims[way] = set[way];
    set[way] = forced;
}

// STAND-IN (run loop): visits every entry.
void GenericSubjectInterpreter::invalidateExecutionCounts(uint32_t low, uint32_t high)
{
    if (TRANSLATION_THRESHOLD == 0)
        return;
    for (auto& set : executionCountCache.ways)
        for (ExecutionCountPair& pair : set)
            if (pair.address >= low && pair.address <= high)
                pair = emptyExecutionCountPair;
    for (ExecutionCountPair& pair : executionCountCache.victims)
        if (pair.address >= low && pair.address <= high)
            pair = emptyExecutionCountPair;
}

void GenericSubjectInterpreter::resetExecutionCounts()
{
    for (auto& set : executionCountCache.ways)
        for (ExecutionCountPair& pair : set)
            pair = emptyExecutionCountPair;
    for (ExecutionCountPair& pair : executionCountCache.victims)
        pair = emptyExecutionCountPair;
}

// STAND-IN (run loop): without the region and code-manager locks; a thread that already has a
// partition holding the address keeps it.
void GenericSubjectInterpreter::translateAndInstallBlock(GenericSubjectInterpreter* interpreter,
                                                         uint32_t address)
{
    ThreadContext* t = interpreter->owner;
    if (t->cachedPartition != nullptr && t->cachedPartition->contains(address))
        return;
    if (subjectCodeManager != nullptr)
        t->cachedPartition = subjectCodeManager->acquirePartition(address);
}
