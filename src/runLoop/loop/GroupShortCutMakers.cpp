// Short cuts between group members, built under the translation lock when an exit first finds
// its successor with group code.
#include "runLoop/loop/GroupShortCutMakers.h"

#include "codeGenerator/common/GroupShortCutExits.h"
#include "runLoop/loop/GroupTranslationSteps.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/SuccessorShortCutTable.h"
#include "utility/MemoryBarriers.h"
#include "utility/SpinLock.h"

namespace {

// Written under the translation lock only.
uint64_t madeCount = 0;
uint64_t callsAfterMadeCount = 0;

// A block passes only with the group-code flag set, its code info present and the border flag
// clear; a null block fails, so callers may pass a lookup's result straight in.
bool hasGroupCode(const BasicBlock* block)
{
    return block != nullptr && (block->flags & BLOCK_GROUP_CODE) && block->codeInfo != nullptr &&
           !(block->secondFlags & BLOCK_BORDER);
}

// Yields 0 both when no steps are installed and when the code generator makes none; callers treat
// the two alike and store nothing.
TargetAddress makeShortCut(ThreadContext* thread, BasicBlock* from, BasicBlock* to, bool firstExit,
                           bool useCache)
{
    GroupTranslationSteps* steps = groupTranslationSteps;
    return steps != nullptr ? steps->makeGroupBlockShortCut(thread, from, to, firstExit, useCache) : 0;
}

// Fills one exit cell of the block under the translation lock, then leaves the translator at the
// successor. The flag bit for that exit, not the cell's content, records that the attempt was
// made.
void makeCellShortCut(ThreadContext* thread, BasicBlock* successor, BasicBlock* block, bool firstExit)
{
    // Returning here leaves the exit's flag clear, so a later call can still build the short cut
    // once the successor has group code.
    if (!hasGroupCode(successor) || block == nullptr || block->codeInfo == nullptr)
        return;
    thread->inTranslator = 1;
    uint32_t* lock = &translationLock;
    SpinLock::lock(lock, thread);
    const uint8_t flag = firstExit ? BLOCK_COMPUTED_SHORTCUT : BLOCK_DIRECT_SHORTCUT;
    // Tested under the lock, because two threads can take the same exit at once: the first builds,
    // the second finds the flag set and is only counted.
    if (block->flags & flag) {
        ++callsAfterMadeCount;
    } else {
        const TargetAddress shortCut = makeShortCut(thread, block, successor, firstExit, false);
        if (shortCut != 0) {
            // The short cut's code is flushed before any thread can jump to it.
            hwsync();
            // The cell holds the address in the byte order generated code reads it in, hence the
            // reversal when the swap mode reverses bytes.
            uint64_t* cell = block->codeInfo->shortCutCell(firstExit);
            *cell = swapModeReversesBytes() ? reverseBytes(shortCut) : shortCut;
            ++madeCount;
        }
        // Built at most once per block and exit, whatever came of it.
        block->flags = uint8_t(block->flags | flag);
    }
    // Unlocked before leaving the translator, so the lock is not held while the thread's state is
    // set up for the successor.
    SpinLock::unlock(lock, thread);
    ExceptionMechanism::leaveTranslatorAtBlock(successor, thread);
}

}  // namespace

extern "C" void makeComputedSuccessorShortCut(ThreadContext* thread, BasicBlock* successor,
                                              BasicBlock* block)
{
    makeCellShortCut(thread, successor, block, true);
}

extern "C" void makeDirectSuccessorShortCut(ThreadContext* thread, BasicBlock* successor,
                                            BasicBlock* block)
{
    makeCellShortCut(thread, successor, block, false);
}

// Finds the successor for a computed exit and tries to add it to the block's switch table. Unlike
// the cell makers it sets no flag on the block: the table itself tells whether an address already
// has its short cut, so one block can collect several successors.
extern "C" BasicBlock* makeComputedSuccessorShortCutCached(ThreadContext* thread, uint32_t address,
                                                           BasicBlock* block)
{
    thread->inTranslator = 1;
    // Looked up on every call, since the caller needs the successor even when no short cut can be
    // made.
    BasicBlock* successor = block->successorCache->lookup(thread, address);
    BasicBlockCodeInfo* info = block->codeInfo;
    auto* table = info != nullptr ? static_cast<SuccessorShortCutTable*>(
                                        info->ownedBuffers[BasicBlockCodeInfo::kSuccessorTable])
                                  : nullptr;
    if (table != nullptr && table->find(address) != 0) {
        // The switch has this successor: this call means it was not taken.
        uint32_t* lock = &translationLock;
        // Held just for the counter, which other threads may be raising at the same moment.
        SpinLock::lock(lock, thread);
        ++callsAfterMadeCount;
        SpinLock::unlock(lock, thread);
    } else if (table != nullptr && hasGroupCode(successor)) {
        uint32_t* lock = &translationLock;
        SpinLock::lock(lock, thread);
        const TargetAddress shortCut = makeShortCut(thread, block, successor, true, true);
        // Orders the new code's stores before the table entry that makes it reachable.
        hwsync();
        // Counted only if the table accepts the entry; when it refuses, the exit still works
        // through this function and the next miss tries again.
        if (shortCut != 0 && table->enter(address, shortCut))
            ++madeCount;
        SpinLock::unlock(lock, thread);
    }
    // Reached on every path, with or without a short cut, so the translator flag set at the top is
    // matched by a departure at the successor.
    ExceptionMechanism::leaveTranslatorAtBlock(successor, thread);
    return successor;
}

uint64_t GroupShortCutCounts::made()
{
    return madeCount;
}

uint64_t GroupShortCutCounts::callsAfterMade()
{
    return callsAfterMadeCount;
}

void GroupShortCutCounts::reset()
{
    madeCount = callsAfterMadeCount = 0;
}

void installGroupShortCutMakers(bool installed)
{
    // Zeroes all three addresses together, so no exit kind keeps a maker while another has lost
    // its own.
    if (!installed) {
        groupShortCutMakers = GroupShortCutMakers{0, 0, 0};
        return;
    }
    // The first exit pairs with the computed maker and the second with the direct one, matching
    // the flag and cell each maker selects; swapping them would fill the wrong cell.
    groupShortCutMakers.firstExit = reinterpret_cast<uint64_t>(&makeComputedSuccessorShortCut);
    groupShortCutMakers.secondExit = reinterpret_cast<uint64_t>(&makeDirectSuccessorShortCut);
    groupShortCutMakers.switchMiss = reinterpret_cast<uint64_t>(&makeComputedSuccessorShortCutCached);
}
