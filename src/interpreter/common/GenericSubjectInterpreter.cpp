#include "interpreter/common/GenericSubjectInterpreter.h"

#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "utility/SpinLock.h"

// Constant-initialised: empty before any code runs, with no work at start.
__constinit ExecutionCountCache executionCountCache;
const ExecutionCountPair emptyExecutionCountPair = {ExecutionCountCache::kEmptyAddress, 0};

GenericSubjectInterpreter::GenericSubjectInterpreter(ThreadContext* owner)
    : owner(owner), registerBlock(owner ? owner->registerBlock : nullptr), status(0), pc(0)
{
}

bool GenericSubjectInterpreter::shouldInterpret()
{
    return INTERPRET_ONLY || TRANSLATION_THRESHOLD != 0;
}

// A victim hit swaps the pair back into a way chosen at random, so a hot address that was
// pushed out returns to its set.
uint32_t GenericSubjectInterpreter::lookupExecutionCount(uint32_t address)
{
    ExecutionCountPair* set = executionCountCache.ways[ExecutionCountCache::setOf(address)];
    for (uint32_t w = 0; w < ExecutionCountCache::kWays; ++w)
        if (set[w].address == address)
            return set[w].count;
    if (const ExecutionCountPair* pair = executionCountCache.swapInVictim(set, address))
        return pair->count;
    return emptyExecutionCountPair.count;
}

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
    if (ExecutionCountPair* pair = executionCountCache.swapInVictim(set, address)) {
        *pair = forced;
        return;
    }
    *executionCountCache.freeWay(set) = forced;
}

namespace {

void forgetIfInRange(ExecutionCountPair& pair, uint32_t low, uint32_t high)
{
    if (pair.address >= low && pair.address <= high)
        pair = emptyExecutionCountPair;
}

} // namespace

// A short range visits only its own sets (wrapping past the last set) and the victims; a long
// one, whose sets would cover the table anyway, visits every entry.
void GenericSubjectInterpreter::invalidateExecutionCounts(uint32_t low, uint32_t high)
{
    if (TRANSLATION_THRESHOLD == 0)
        return;
    if (((high - low) >> 2) < ExecutionCountCache::kSets - 1) {
        uint32_t last = ExecutionCountCache::setOf(high);
        for (uint32_t set = ExecutionCountCache::setOf(low);;
             set = (set + 1) & (ExecutionCountCache::kSets - 1)) {
            for (ExecutionCountPair& pair : executionCountCache.ways[set])
                forgetIfInRange(pair, low, high);
            if (set == last)
                break;
        }
    } else {
        for (auto& set : executionCountCache.ways)
            for (ExecutionCountPair& pair : set)
                forgetIfInRange(pair, low, high);
    }
    for (ExecutionCountPair& pair : executionCountCache.victims)
        forgetIfInRange(pair, low, high);
}

void GenericSubjectInterpreter::resetExecutionCounts()
{
    for (auto& set : executionCountCache.ways)
        for (ExecutionCountPair& pair : set)
            pair = emptyExecutionCountPair;
    for (ExecutionCountPair& pair : executionCountCache.victims)
        pair = emptyExecutionCountPair;
    executionCountCache.victimsHeld = 0;
}

namespace {

// A thread that has to wait for a lock first gives up its cached partition: the holder may be
// flushing partitions and must not wait for this thread in turn. It restarts its loop later.
void lockDroppingPartition(uint32_t* word, ThreadContext* t)
{
    if (SpinLock::tryLock(word, t))
        return;
    if (t->cachedPartition != nullptr) {
        t->cachedPartition = nullptr;
        t->partitionRestart = 1;
    }
    SpinLock::lock(word, t);
}

} // namespace

// Region lock before the code manager's, the order of every holder of both.
bool GenericSubjectInterpreter::translateAndInstallBlock(GenericSubjectInterpreter* interpreter,
                                                         uint32_t address)
{
    ThreadContext* t = interpreter->owner;
    if (subjectCodeManager == nullptr)
        return t->cachedPartition != nullptr;
    uint32_t* regionLock = &subjectRegionLock;
    uint32_t* managerLock = subjectCodeManager->lockWord();
    lockDroppingPartition(regionLock, t);
    lockDroppingPartition(managerLock, t);
    t->cachedPartition = subjectCodeManager->acquirePartition(address);
    SpinLock::unlock(managerLock, t);
    SpinLock::unlock(regionLock, t);
    return t->cachedPartition != nullptr;
}
