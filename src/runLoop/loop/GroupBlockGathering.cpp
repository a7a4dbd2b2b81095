// Gathering of a group block: the hot block first, then depth first whatever is hot enough, the
// hotter successor first; everything else reached becomes an exit record.
#include "runLoop/loop/GroupBlock.h"
#include "runLoop/loop/TranslationControlSwitches.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/EntryBorderGuardBlock.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SuccessorCache.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The partition value of a thread that is in none: a fault while the candidates are sorted is
// charged to no partition.
Partition* const kNoPartition = reinterpret_cast<Partition*>(intptr_t(-256));

// A block entered through a border stub stands for the block its guard leads to.
uint32_t orderingCount(const BasicBlock* block)
{
    // The stubs are recognised by the block's code pointer alone, before any guard is looked at.
    const uint64_t code = block->getTargetCodePtr();
    const bool borderStub = code == currentOrderEntry(glue::blockMissStub()) ||
                            code == currentOrderEntry(glue::plainBorderTrampoline()) ||
                            code == currentOrderEntry(glue::preciseBorderTrampoline());
    if (!borderStub)
        return executionsOf(block);
    // A stub with no guard or no target block to follow counts as 0 and sorts behind every block
    // that has run.
    if (!(block->secondFlags & BLOCK_BORDER))
        return 0;
    const EntryBorderGuardBlock* guard = block->entryBorderGuard;
    if (guard == nullptr)
        return 0;
    const BasicBlock* target = guard->targetBlock;
    return target != nullptr ? executionsOf(target) : 0;
}

}  // namespace

uint32_t executionsOf(const BasicBlock* block)
{
    // With a threshold of 1000, a trigger word of 400 gives 600. A countdown that has run past
    // zero to 0xFFFFFFFF gives 1001, because the unsigned subtraction wraps.
    return uint32_t(TRIGGER_THRESHOLD) - block->getTriggerWord();
}

bool GroupBlock::isEligibleMember(const BasicBlock* block) const
{
    if (translationSettings.volatilePartition && (block->flags & BLOCK_GB_MEMBER))
        return false;
    // Tested again for each candidate, since exploring one successor may use up the places left
    // for the next.
    if (memberCount_ >= memberLimit_)
        return false;
    if (executionsOf(block) <= uint32_t(EXECUTION_THRESHOLD))
        return false;
    // giveUpGroupBlock clears this flag, so a block given up earlier is reached only as an exit,
    // however hot it is.
    return (block->flags & BLOCK_GROUP_CANDIDATE) != 0;
}

// Compared, not subtracted: counts 2^31 apart would overflow a signed difference.
int GroupBlock::compareExecutionCounts(const void* a, const void* b)
{
    // qsort hands over pointers to the array's elements, which are themselves block pointers,
    // hence the extra dereference.
    const uint32_t countA = orderingCount(*static_cast<BasicBlock* const*>(a));
    const uint32_t countB = orderingCount(*static_cast<BasicBlock* const*>(b));
    if (countB > countA)
        return 1;
    return countB < countA ? -1 : 0;
}

bool GroupBlock::gatherMembers(BasicBlock* hot, uint32_t limit, void*)
{
    // Must be set before addMember, which gathers the whole group by recursion and tests the limit
    // on the way. The hot block skips that test, so a limit of 0 still gives a group of one.
    memberLimit_ = limit;
    addMember(hot);
    return memberCount_ != 0;
}

GroupMemberRecord* GroupBlock::addMember(BasicBlock* block)
{
    GroupMemberRecord* record = newRecord(block, GroupMemberRecord::kMember);
    record->label = analysis_->newLabel();
    GroupAddressEntry* entry = newEntry(block);
    if (firstRecord_ == nullptr)
        firstRecord_ = record;
    // Counted and registered before buildMember explores the successors: a loop back to this block
    // then finds this record instead of recursing without end, and the member limit already
    // includes it.
    appendPointer(&members_, &memberCount_, &memberCapacity_, record);
    registerRecord(entry, record);
    if ((block->flags & BLOCK_GROUP_CODE) && block->codeInfo != nullptr) {
        // Its group code exists: the group will only enter it.
        const BasicBlockCodeInfo* info = block->codeInfo;
        // The maps and live-in set are fixed by the code that exists. Such a record skips
        // buildMember, so it has no successors and never enters the worklist, and
        // propagateLiveness leaves its set alone.
        memcpy(record->registerMap, info->registerMap, sizeof record->registerMap);
        memcpy(record->registerMapWords, info->reserved, sizeof record->registerMapWords);
        memcpy(record->liveIn, info->liveInMasks, sizeof record->liveIn);
        // Its entry map is the one that code was made for.
        record->flags |= GroupMemberRecord::kCopied | GroupMemberRecord::kExit |
                         GroupMemberRecord::kCopiedHigh | GroupMemberRecord::kEntrySettled;
        return record;
    }
    buildMember(record, block);
    return record;
}

void GroupBlock::buildMember(GroupMemberRecord* record, BasicBlock* block)
{
    GroupBlockFacts facts;
    memset(&facts, 0, sizeof facts);
    analysis_->analyse(thread_, block, &facts, gatheredCode);
    if (facts.queuedCall)
        record->flags |= GroupMemberRecord::kQueuedCall;
    record->dirtyTaken = facts.dirtyTaken;
    record->dirtyLeft = facts.dirtyLeft;
    record->dirtyOwnLoop = facts.dirtyTakenOwnLoop;
    record->defined = facts.defined;
    memcpy(record->dirtyTakenIf, facts.dirtyTakenIf, sizeof record->dirtyTakenIf);
    // For example, use 0010 and definition 0110 give live-in 1011: the bit read before it is
    // written stays live, the one only written is dead, and untouched ones pass through. This is
    // the largest set the block can have; propagateLiveness only takes bits away.
    for (uint32_t w = 0; w < GroupMemberRecord::kBitmapWords; ++w) {
        record->use[w] = facts.use[w];
        record->definition[w] = facts.definition[w];
        // As if every register were live after the block.
        record->liveIn[w] = facts.use[w] | ~facts.definition[w];
    }
    BasicBlock* first = facts.firstSuccessor;
    BasicBlock* second = facts.secondSuccessor;
    // Returning here keeps the member off the worklist, whose loop reads firstSuccessor without a
    // null test. Its live-in set stays at the all-live estimate above.
    if (first == nullptr) {
        record->flags |= GroupMemberRecord::kExit;
        gatherComputedSuccessors(record, block);
        return;
    }
    if (second == nullptr) {
        record->firstSuccessor = resolveSuccessor(first);
        record->flags |= GroupMemberRecord::kFirstFallsInto;
    } else {
        // A branch back to the block itself wins whatever the counts. Otherwise the hotter
        // successor falls through: 900 against 400 picks the first, and a tie picks the second
        // because the comparison is strict.
        bool firstFallsInto;
        if (first == block)
            firstFallsInto = true;
        else if (second == block)
            firstFallsInto = false;
        else
            firstFallsInto = executionsOf(second) < executionsOf(first);
        // The successor laid out next is explored first.
        if (firstFallsInto) {
            // The order of the two calls matters, because each may add a whole chain of members.
            // With one place left, the successor resolved first takes it and the other becomes an
            // exit, even if it is hot enough.
            record->flags |= GroupMemberRecord::kFirstFallsInto;
            record->firstSuccessor = resolveSuccessor(first);
            record->secondSuccessor = resolveSuccessor(second);
        } else {
            record->secondSuccessor = resolveSuccessor(second);
            record->firstSuccessor = resolveSuccessor(first);
        }
    }
    // Left unlinked and off the worklist, so the live-in set keeps everything the block does not
    // overwrite.
    if (record->flags & GroupMemberRecord::kQueuedCall)
        return;
    linkPredecessor(record, record->firstSuccessor, 0);
    linkPredecessor(record, record->secondSuccessor, 1);
    // Queued after the recursion has queued its successors, so the list starts with the deepest
    // members, which suits an analysis that runs backwards.
    appendToWorklist(record);
}

void GroupBlock::linkPredecessor(GroupMemberRecord* record, GroupMemberRecord* successor,
                                 uint32_t slot)
{
    // Exits have fixed live-in sets, so nobody needs waking for them. A self loop needs no link
    // either: working out the block again from its own new set gives the same set.
    if (successor == nullptr || successor == record || successor->isExit())
        return;
    // The link is stored inside the record, one slot per successor, so a member can stand in two
    // predecessor lists at once.
    GroupPredecessorLink* link = &record->predecessorLinks[slot];
    link->record = record;
    link->next = successor->predecessors;
    successor->predecessors = link;
}

void GroupBlock::gatherComputedSuccessors(GroupMemberRecord* record, BasicBlock* block)
{
    const SuccessorCache* cache = block->successorCache;
    if (cache == nullptr)
        return;
    BasicBlock* miss = getMissBlock();
    // Sized for every slot of the cache, so the two loops below need no bounds check.
    BasicBlock* candidates[SuccessorCache::kSetSlots + SuccessorCache::kVictimSlots];
    uint32_t count = 0;
    for (uint32_t i = 0; i < SuccessorCache::kSetSlots; ++i) {
        BasicBlock* b = cache->setSlot(i);
        if (b != nullptr && b != miss)
            candidates[count++] = b;
    }
    for (uint32_t i = 0; i < SuccessorCache::kVictimSlots; ++i) {
        BasicBlock* b = cache->victimSlot(i);
        if (b == nullptr || b == miss)
            continue;
        // A victim slot may repeat a block already collected; only its first appearance is kept.
        bool taken = false;
        for (uint32_t k = 0; k < count; ++k)
            taken = taken || candidates[k] == b;
        if (!taken)
            candidates[count++] = b;
    }
    // Swapped for the sort only, so that addMember below runs with the thread's own partition
    // again.
    Partition* saved = thread_ != nullptr ? thread_->cachedPartition : nullptr;
    if (thread_ != nullptr)
        thread_->cachedPartition = kNoPartition;
    // Sorting comes before any candidate is added, so the hottest ones get the remaining member
    // places.
    qsort(candidates, count, sizeof candidates[0], compareExecutionCounts);
    if (thread_ != nullptr)
        thread_->cachedPartition = saved;
    GroupSuccessorLink** tail = &record->computedSuccessors;
    for (uint32_t i = 0; i < count; ++i) {
        BasicBlock* b = candidates[i];
        GroupMemberRecord* s = findRecord(b->subjectAddress, b->stateWord, GroupMemberRecord::kMember);
        // A candidate that cannot join gets a bare record, in neither the exit list nor the
        // address map: later lookups do not find it, and another computed jump to the same block
        // makes its own.
        if (s == nullptr)
            s = isEligibleMember(b) ? addMember(b) : newRecord(b, 0);
        GroupSuccessorLink* link = static_cast<GroupSuccessorLink*>(allocate(sizeof(GroupSuccessorLink)));
        link->record = s;
        *tail = link;
        tail = &link->next;
    }
}

GroupMemberRecord* GroupBlock::resolveSuccessor(BasicBlock* successor)
{
    const uint32_t address = successor->subjectAddress;
    GroupMemberRecord* found = findRecord(address, successor->stateWord, GroupMemberRecord::kMember);
    if (found != nullptr)
        return found;
    // Tried before the exit lookup, so a block recorded earlier as an exit can still join if it
    // passes the test now. Member and exit records then share the address, told apart by their
    // flags.
    if (isEligibleMember(successor))
        return addMember(successor);
    found = findRecord(address, successor->stateWord, GroupMemberRecord::kExit);
    if (found != nullptr)
        return found;
    // One exit record serves all direct branches to the same address and state, so its live-in set
    // is worked out once.
    GroupMemberRecord* exit = newRecord(successor, GroupMemberRecord::kExit);
    appendPointer(&exits_, &exitCount_, &exitCapacity_, exit);
    registerRecord(newEntry(successor), exit);
    exitLiveIn(exit, successor);
    return exit;
}

void GroupBlock::exitLiveIn(GroupMemberRecord* exit, BasicBlock* block)
{
    // Without the block's facts every register has to be taken as read after the exit.
    if (translationSettings.deadCodeEliminationLevel != 2 ||
        !(block->flags & BLOCK_GROUP_CANDIDATE)) {
        memset(exit->liveIn, 0xff, sizeof exit->liveIn);
        return;
    }
    GroupBlockFacts facts;
    memset(&facts, 0, sizeof facts);
    // An exit is no part of the group's code: its bytes are not the group's to check.
    analysis_->analyse(thread_, block, &facts, nullptr);
    for (uint32_t w = 0; w < GroupMemberRecord::kBitmapWords; ++w)
        exit->liveIn[w] = facts.use[w] | ~facts.definition[w];
    // Ties the block to translated code, the form its live-in set was worked out from.
    block->secondFlags = uint8_t(block->secondFlags & ~BLOCK_INTERPRETABLE);
    analysis_->forceTranslationNext(block);
}
