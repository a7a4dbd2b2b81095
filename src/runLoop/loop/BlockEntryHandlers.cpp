/*
 * Decides what happens when generated code reaches a block that has none of its own. Both handlers
 * first mark the thread as inside the translator, then interpret the block once, translate it, or
 * link it to its partition's entry guard, and every normal return passes through
 * ExceptionMechanism::leaveTranslatorAtBlock. The choice rests on the block's BLOCK_INTERPRETABLE
 * flag, the interpreter's execution counts, the thresholds and codeChangedFlag. Translation runs
 * under translationLock and partition work under the subject code manager's lock. Paths that
 * cannot go on with the block restart the run loop from a saved address and state word instead of
 * returning.
 */
#include "runLoop/loop/BlockEntryHandlers.h"
#include "subjectMachineStateManager/common/CodeChangedFlag.h"
#include "runLoop/loop/BlockCounts.h"
#include "runLoop/loop/TranslationStatistics.h"

#include "fuse/Slinux/SyscallEntryServices.h"
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationControl.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/SpinLock.h"

namespace {

// The interpreter gets a pointer to a local copy of the state word, so what it writes there does
// not reach the block record. The thread leaves the translator at the block the interpreter
// returned, not at the one that was passed in.
BasicBlock* interpret(BasicBlock* block, ThreadContext* t)
{
    uint64_t tag = block->stateWord;
    GenericSubjectInterpreter* interpreter = t->interpreter;
    BlockCounts::noteInterpreted();
    TranslationStatistics::noteInterpreterEntry();
    BasicBlock* next = interpreter->interpretBlock(uint32_t(block->subjectAddress), &tag);
    ExceptionMechanism::leaveTranslatorAtBlock(next, t);
    return next;
}

void checkExclusive(ThreadContext* t, SubjectExecutionState state)
{
    SyscallEntryServices* services = syscallEntryServices();
    if (services != nullptr)
        services->checkExclusiveExecution(t, state);
}

// The exclusive-execution token goes before the translation lock is taken, so that a thread
// waiting for the token never holds up a translation.
BasicBlock* translate(BasicBlock* block, ThreadContext* t, bool fromCount)
{
    releaseExclusiveExecution(t, false);
    uint32_t* lock = &translationLock;
    SpinLock::lock(lock, t);
    if (fromCount) {
        // With the flag cleared, a later entry to this block is no longer counted, so
        // handleBlockEntry sends it straight to translation unless codeChangedFlag is set.
        block->secondFlags = uint8_t(block->secondFlags & ~BLOCK_INTERPRETABLE);
        GenericSubjectInterpreter::forceTranslationNext(uint32_t(block->subjectAddress));
    }
    BasicBlock* translated = block;
    // Another thread may have translated it while this one waited for the lock.
    if (block->getTargetCodePtr() == currentOrderEntry(glue::blockEntry())) {
        // A code pointer that still equals the block-entry glue means no code exists yet. The
        // controller's current partition is set only around this call and cleared before the lock
        // is released, because the controller is shared by the threads that take this lock.
        prepareTranslationSettings(nullptr, t, block, false, false);
        genController.currentPartition = t->cachedPartition;
        translated = genController.translateBasicBlock(t, block);
        BlockCounts::noteTranslated();
        genController.currentPartition = nullptr;
    }
    SpinLock::unlock(lock, t);
    // From here on the code uses `translated`, which the controller may have made a different
    // block from the one that was entered.
    if (subjectCodeManager != nullptr)
        subjectCodeManager->checkBlockBeforeEntry(t, translated, 0, 0);
    checkExclusive(t, SubjectExecutionState(translated));
    ExceptionMechanism::leaveTranslatorAtBlock(translated, t);
    return translated;
}

// The always-volatile switch wins over the never-volatile one, and the partition's own flag counts
// only when both are off. Being volatile is not enough by itself: with volatileFlag 1 and
// VOLATILE_INTERPRETER_ONLY_SW off, the result is false.
bool partitionForcesInterpretation(const Partition* partition)
{
    bool isVolatile = FORCE_PARTITIONS_ALWAYS_VOLATILE_SW ||
                      (!FORCE_PARTITIONS_NEVER_VOLATILE_SW && partition->volatileFlag != 0);
    return isVolatile && VOLATILE_INTERPRETER_ONLY_SW;
}

}  // namespace

BasicBlock* handleBlockEntry(BasicBlock* block, ThreadContext* t)
{
    t->inTranslator = 1;
    TranslationStatistics::noteDispatcherReturn();
    uint32_t address = block->subjectAddress;
    // The block at the partition's last written address is checked before any decision is made
    // about it.
    if (t->cachedPartition != nullptr && address == t->cachedPartition->lastWrittenAddress &&
        subjectCodeManager != nullptr)
        subjectCodeManager->checkBlockBeforeEntry(t, block, 0, 0);
    // A threshold of 0 turns counting off, so even an interpretable block is then translated at
    // its first entry.
    bool counted = (block->secondFlags & BLOCK_INTERPRETABLE) != 0 && TRANSLATION_THRESHOLD != 0;
    if (!counted && codeChangedFlag == 0)
        return translate(block, t, false);
    // Runs already made as generated code count as much as interpretations.
    uint32_t executed = uint32_t(TRIGGER_THRESHOLD) - block->getTriggerWord();
    uint32_t interpreted = GenericSubjectInterpreter::lookupExecutionCount(address);
    // While the flag is set nothing is translated here, not even a block that is not counted.
    if (codeChangedFlag != 0)
        return interpret(block, t);
    // The trigger word is taken as counting down from TRIGGER_THRESHOLD. With a threshold of 1000,
    // a trigger word of 990 and 5 interpretations, runs is 10 + 5 = 15. A TRANSLATION_THRESHOLD of
    // 15 or less then translates; a higher one does so only if TRACE_BLOCKS is on and the lower
    // threshold is at most 15.
    uint32_t runs = executed + interpreted;
    if (runs >= uint32_t(TRANSLATION_THRESHOLD) ||
        (uint32_t(LOWER_TRANSLATION_THRESHOLD) <= runs && TRACE_BLOCKS))
        return translate(block, t, true);
    return interpret(block, t);
}

BasicBlock* handleBlockMiss(BasicBlock* block, ThreadContext* t)
{
    t->inTranslator = 1;
    TranslationStatistics::noteDispatcherReturn();
    uint32_t address = block->subjectAddress;
    bool interpretable = TRANSLATION_THRESHOLD != 0 && (block->secondFlags & BLOCK_INTERPRETABLE);
    // A block that already has a guard skips this test. The comparison includes the threshold
    // itself: with a threshold of 10, a count of 10 still interprets and 11 goes on to the
    // partition work.
    if (block->entryBorderGuard.get() == nullptr && interpretable &&
        GenericSubjectInterpreter::lookupExecutionCount(address) <= uint32_t(TRANSLATION_THRESHOLD))
        return interpret(block, t);

    uint32_t* lock = subjectCodeManager->lockWord();
    if (!SpinLock::tryLock(lock, t)) {
        // Interpreting once more is cheaper than waiting for the lock, but only an interpretable
        // block has that choice.
        if (interpretable)
            return interpret(block, t);
        // The address and state word are copied while the thread still holds its partition, since
        // the restart below must not depend on the block after that.
        SubjectExecutionState state(block);
        if (!SpinLock::tryLock(lock, t)) {
            // The holder may be flushing partitions: give ours up before waiting for it.
            if (t->cachedPartition != nullptr) {
                t->cachedPartition = nullptr;
                t->partitionRestart = 1;
            }
            SpinLock::lock(lock, t);
        }
        // Without a partition the thread cannot go on with this block, so it restarts from the
        // copied state. This also covers a second tryLock that succeeds when the thread had no
        // partition to begin with. The lock must be released first, because resumeRunLoop does not
        // come back.
        if (t->cachedPartition == nullptr) {
            SpinLock::unlock(lock, t);
            resumeRunLoop(&t->resumePoint, state.subjectAddress(), &state.stateWord);
        }
    }
    Partition* partition = subjectCodeManager->acquirePartition(address);
    if (partition == nullptr || partitionForcesInterpretation(partition)) {
        SpinLock::unlock(lock, t);
        return interpret(block, t);
    }
    if (block->entryBorderGuard.get() == nullptr)
        block->attachToPartition(t);
    t->cachedPartition = block->partition;
    // The guard is read before the unlock, while the block's partition link cannot be changed by
    // another holder of the lock.
    EntryBorderGuardBlock* guard = block->entryBorderGuard;
    SpinLock::unlock(lock, t);
    // No partition covers the address: the interpreter meets the unreadable code and raises
    // the subject's fault there.
    if (guard == nullptr)
        return interpret(block, t);
    // Generated code continues at the guard's target block, not at the block that missed.
    BasicBlock* target = guard->targetBlock.get();
    ExceptionMechanism::leaveTranslatorAtBlock(target, t);
    return target;
}

BasicBlock* enterInterpreterAtBlock(BasicBlock* block, ThreadContext* t)
{
    t->inTranslator = 1;
    TranslationStatistics::noteDispatcherReturn();
    // The run loop restarts from this copy of the word and the block's address, and control never
    // returns to the caller.
    uint64_t word = block->stateWord;
    resumeRunLoop(&t->resumePoint, uint32_t(block->subjectAddress), &word);
}

namespace glue {

// Block records ask for the block at subject address 0 to be translated at its first miss.
void forceTranslationNext()
{
    GenericSubjectInterpreter::forceTranslationNext(0);
}

}  // namespace glue

namespace neighbours {

// The range goes to the interpreter unchanged. Its counts are the ones both handlers read through
// lookupExecutionCount when they weigh interpretation against translation.
void invalidateExecutionCounts(uint32_t low, uint32_t high)
{
    GenericSubjectInterpreter::invalidateExecutionCounts(low, high);
}

// Makes the same request to the interpreter that translate makes for a block whose count reached
// the threshold.
void forceTranslationNext(uint32_t subjectAddress)
{
    GenericSubjectInterpreter::forceTranslationNext(subjectAddress);
}

}  // namespace neighbours
