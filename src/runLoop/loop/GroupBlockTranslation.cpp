// Group-block translation: the attempts at one hot block, each gathering members afresh and
// translating them into the partition's group code store; what a committed group changes in its
// members, and what a failed one undoes.
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/GroupBlock.h"
#include "runLoop/loop/GroupBlockCounts.h"
#include "runLoop/loop/GroupTranslationSteps.h"
#include "runLoop/loop/SubjectCodeBackup.h"
#include "runLoop/loop/TranslationControl.h"
#include "runLoop/loop/TranslationControlSwitches.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86CodeRecorder.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BasicBlockCodeInfo.h"
#include "translationDataManager/common/BlockLinkTable.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeStorePermanent.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <string.h>

GroupTranslationSteps* groupTranslationSteps = nullptr;

namespace {

// Attempts at one hot block before it is given up. Retries hold the translation lock, and a
// group that fails for a reason no retry removes (a member that fails alone, subject code that
// keeps changing) would otherwise hold it for ever.
constexpr uint32_t kMaxGroupAttempts = 8;

enum class NextAttempt { SameMembers, FewerMembers, GiveUp };

AbstractTargetCodeStore* groupStore(Partition* partition)
{
    return TargetCodeStorePermanent::forPool(partition->pool, true);
}

uint32_t partitionSizeClass(Partition* partition)
{
    MemorySource* source = partition->pool != nullptr ? partition->pool->memorySource() : nullptr;
    return source != nullptr ? source->sizeClass() : 0;
}

uint64_t hotTriggerEntry()
{
    return currentOrderEntry(glue::hotTriggerStub());
}

void appendRecorded(const X86CodeRecorder& code, SubjectCodeChunkList* list)
{
    for (const X86CodeRecorder::Chunk* c = code.firstChunk(); c != nullptr; c = c->next)
        list->append(c->bytes, c->start, c->used);
}

// A group that only enters group code made before: its hot block is that code's member.
bool onlyEntersExistingCode(const GroupBlock* group)
{
    return group->memberCount() == 1 && group->firstRecord()->isCopied();
}

// The record the entry check of a volatile partition's group compares with subject memory: the
// bytes its translation read, when they are those its gathering read; the existing code's
// record for a group that only enters it. Null, with the failure recorded, otherwise.
SubjectCodeBackup* checkedSubjectCode(GroupBlock* group, const X86CodeRecorder& translated,
                                      ThreadContext* t)
{
    if (onlyEntersExistingCode(group)) {
        const BasicBlockCodeInfo* info = group->firstRecord()->block->codeInfo;
        if (info != nullptr && info->groupBackup != nullptr)
            return info->groupBackup;
        // Code made without a record has nothing to be checked against: no group this time.
        group->recordFailure(makeFailureCode(kLinkerFailureCategory, 1));
        return nullptr;
    }
    SubjectCodeChunkList gathered, read;
    if (group->gatheredCode != nullptr)
        appendRecorded(*group->gatheredCode, &gathered);
    appendRecorded(translated, &read);
    // Written between the gathering and the translation: the members are gathered again.
    if (!read.sameAs(gathered)) {
        group->recordFailure(makeFailureCode(kSubjectCodeChangedCategory, 1));
        return nullptr;
    }
    SubjectCodeBackup* backup = copySubjectCodeToBackup(&read, t, group->codeStamp);
    // Too many bytes for one record of the backup store: a smaller group may fit.
    if (backup == nullptr)
        group->recordFailure(makeFailureCode(kSubjectCodeBackupCategory, 1));
    return backup;
}

bool codeInfoFor(BasicBlock* block, BasicBlock* hot, ThreadContext* t)
{
    const int32_t policy = GROUP_BLOCK_AGGREGATION_POLICY;
    if (block->codeInfo == nullptr && (policy == 2 || (policy == 1 && block == hot)))
        block->allocateCodeInfo(t);
    return block->codeInfo != nullptr;
}

}  // namespace

bool GenController::groupBlockGivenUp(const BasicBlock* block) const
{
    for (const BasicBlock* b : givenUp_)
        if (b == block)
            return true;
    return false;
}

// The block starts over as an untranslated block that never triggers a group block again.
void GenController::giveUpGroupBlock(BasicBlock* block)
{
    returnBlockToUntranslatedState(block);
    block->flags = uint8_t(block->flags & ~BLOCK_GROUP_CANDIDATE);
    givenUp_[givenUpNext_] = block;
    givenUpNext_ = (givenUpNext_ + 1) % kGivenUpCapacity;
    GroupBlockCounts::noteGiveUp();
}

// The members a given-up head leaves at the hot trigger would each gather the same loop from
// another entry and fail as often: they are given up with it. A head that failed alone (a last
// attempt of one member) leaves the others free to make groups without it.
void GenController::giveUpFailedMembers(GroupBlock* group)
{
    for (uint32_t i = 1; i < group->memberCount(); ++i) {
        BasicBlock* b = group->member(i)->block;
        if (!(b->flags & BLOCK_GROUP_CODE) && b != group->firstRecord()->block)
            giveUpGroupBlock(b);
    }
}

// Each failed attempt costs a translation of every member: once hot blocks keep being given up
// (many in a row, or many in all), no block triggers a group again in this process.
void GenController::noteGroupOutcome(bool committed)
{
    if (committed) {
        giveUpsInARow_ = 0;
        return;
    }
    ++giveUpsInARow_;
    ++giveUpsInAll_;
    if (GROUP_BLOCKS_MAX_NO == 0 ||
        (giveUpsInARow_ < kMaxGiveUpsInARow && giveUpsInAll_ < kMaxGiveUpsInAll))
        return;
    GROUP_BLOCKS_MAX_NO = 0;
    ErrorReporterTamber::reportError(
        SEVERITY_WARNING, ERROR_TYPE_GENERAL,
        "GenController::execTranslateGroupBlock:group blocks turned off: %u hot blocks given up "
        "(%u in a row)\n", giveUpsInAll_, giveUpsInARow_);
}

BasicBlock* GenController::execTranslateGroupBlock(ThreadContext* t, BasicBlock* hot)
{
    GroupTranslationSteps* steps = groupTranslationSteps;
    // Without a code generator the block stays a basic block.
    if (steps == nullptr || t->cachedPartition == nullptr) {
        giveUpGroupBlock(hot);
        return hot;
    }
    uint32_t limit = translationSettings.groupBlockMaxMembers;
    currentPartition = t->cachedPartition;
    groupBlockInProgress = 1;
    bool committed = false;
    for (uint32_t attempt = 0; attempt < kMaxGroupAttempts && !committed; ++attempt) {
        GroupBlock group(t, steps);
        currentGroupBlock = &group;
        group.codeStamp = 0;
        X86CodeRecorder gathered;
        if (translationSettings.volatilePartition)
            group.gatheredCode = &gathered;
        group.gatherMembers(hot, limit, nullptr);
        if (translationSettings.deadCodeEliminationLevel != 0)
            group.propagateLiveness();
        else
            group.markAllLive();
        if (translateGroupMembers(&group, t) == 1) {
            GroupBlockCounts::noteMade(group.memberCount());
            committed = true;
            break;
        }
        const uint32_t code = group.failureCode;
        GroupBlockCounts::noteFailedAttempt(code);
        NextAttempt next = NextAttempt::FewerMembers;
        const uint32_t category = failureCategory(code), type = failureType(code);
        // The failure word keeps the overflow: should the fresh region overflow too, the next
        // code is (129, 2) and the group shrinks instead of taking region after region.
        if (category == kGroupStoreFailureCategory && type == 1) {
            if (groupStore(currentPartition)->closeCurrentRegion())
                next = NextAttempt::SameMembers;
        } else if (category == kSubjectCodeChangedCategory) {
            next = NextAttempt::SameMembers;
        } else if (category == kGroupStoreFailureCategory && type != 2) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "GenController::execTranslateGroupBlock:"
                                             "fctgGBTargetCodeStore unhandled failType 0x%x", type);
        } else if (code == 0) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "GenController::execTranslateGroupBlock:An unhandled "
                                             "failCatagory 0x%x", code);
        }
        // Every other code asks for a smaller attempt: a branch out of reach, labels or
        // register tables run out, a schedule that left nodes waiting, oversized fault data.
        if (next == NextAttempt::FewerMembers) {
            const uint32_t n = group.memberCount();
            if (n <= 1) {
                ErrorReporterTamber::reportError(
                    SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                    "GenController::execTranslateGroupBlock:Unable to reduce members any more "
                    "(block=%p, bsSize=%d, max=%u, fail=%d, error=0x%x)\n",
                    static_cast<void*>(hot), int(partitionSizeClass(currentPartition)), n,
                    group.failingMember, code);
                break;
            }
            limit = group.failingMember >= 0 ? uint32_t(group.failingMember - 1) : n / 2;
        }
        if (attempt + 1 == kMaxGroupAttempts)
            giveUpFailedMembers(&group);
        currentGroupBlock = nullptr;
    }
    groupBlockInProgress = 0;
    if (committed) {
        if (GROUP_BLOCKS_MAX_NO != -1)
            --GROUP_BLOCKS_MAX_NO;
    } else {
        giveUpGroupBlock(hot);
    }
    noteGroupOutcome(committed);
    currentPartition = nullptr;
    currentGroupBlock = nullptr;
    return hot;
}

void GenController::translateMember(GroupBlock* group, ThreadContext* t, GroupMemberRecord* r)
{
    BasicBlock* block = r->block;
    GroupTranslationSteps* steps = groupTranslationSteps;
    if (r->isCopied()) {
        // Its group code exists: the label is that code, and a group headed by it only enters it.
        const bool hot = r == group->firstRecord();
        steps->enterExistingGroupCode(r, block->codeInfo->groupCodeEntry, hot);
        return;
    }
    if (codeInfoFor(block, group->firstRecord()->block, t))
        block->codeInfo->codeStamp = group->codeStamp;
    if (r->firstSuccessor != nullptr)
        r->fallInto = (r->flags & GroupMemberRecord::kFirstFallsInto) ? r->firstSuccessor
                                                                       : r->secondSuccessor;
    const TargetAddress at = steps->generateMember(t, r);
    if (!(block->flags & BLOCK_GROUP_CODE) && block->codeInfo != nullptr)
        block->codeInfo->groupCodeEntry = at;
}

uint32_t GenController::translateGroupMembers(GroupBlock* group, ThreadContext* t)
{
    GroupTranslationSteps* steps = groupTranslationSteps;
    AbstractTargetCodeStore* store = groupStore(currentPartition);
    TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
    steps->installCodeBuffer(buffer);
    BlockLinkTable::discardNotedSites();
    BasicBlock* hot = group->firstRecord()->block;
    const bool checksCode = translationSettings.volatilePartition != 0;
    X86CodeRecorder translated;
    steps->recordSubjectCode(checksCode ? &translated : nullptr);
    steps->beginGroupCode(t, hot);
    const uint32_t overflow = makeFailureCode(
        kGroupStoreFailureCategory,
        failureCategory(lastGroupFailure) == kGroupStoreFailureCategory ? 2 : 1);
    for (uint32_t i = 0; i < group->memberCount(); ++i) {
        translateMember(group, t, group->member(i));
        group->recordFailure(steps->takeFailureCode());
        if (!buffer->ok())
            group->recordFailure(overflow);
        if (group->failureCode != 0)
            lastGroupFailure = group->failureCode;
    }
    steps->recordSubjectCode(nullptr);
    SubjectCodeBackup* backup = nullptr;
    if (checksCode) {
        if (group->failureCode == 0)
            backup = checkedSubjectCode(group, translated, t);
        // A failed attempt's code is thrown away: its check only needs a bound label.
        steps->bindEntryCheck(backup);
    }
    steps->endGroupCode();
    group->recordFailure(steps->takeFailureCode());
    if (buffer->ok()) {
        buffer->setCursor((buffer->cursor() + 3) & ~TargetAddress(3));
        buffer->emit(kEndOfCodeMarker);
    }
    steps->writeFaultData(buffer, group);
    group->recordFailure(steps->takeFailureCode());
    if (!buffer->ok())
        group->recordFailure(overflow);
    if (group->failureCode == 0) {
        // Entered from outside, a member made here makes a group that checks the same bytes;
        // a member whose code was made before keeps the record of its own bytes.
        if (backup != nullptr && !onlyEntersExistingCode(group))
            for (uint32_t i = 0; i < group->memberCount(); ++i) {
                GroupMemberRecord* r = group->member(i);
                if (!r->isCopied() && r->block->codeInfo != nullptr)
                    r->block->codeInfo->groupBackup = backup;
            }
        const uint64_t size = buffer->cursor() - buffer->start();
        const TargetAddress code = store->commitTargetCode();
        commitGroupMembers(group, code);
        BlockLinkTable::commitNotedSites(code, code + size, currentPartition->pool);
        lastGroupFailure = 0;
        return 1;
    }
    lastGroupFailure = group->failureCode;
    store->abandonTargetCodeBuffer();
    abandonGroupMembers(group);
    return 0;
}

void GenController::commitGroupMembers(GroupBlock* group, TargetAddress code)
{
    BasicBlock* hot = group->firstRecord()->block;
    const bool directEntries = memoryConsistencyMode == 3 && !translationSettings.volatilePartition;
    for (uint32_t i = 0; i < group->memberCount(); ++i) {
        GroupMemberRecord* r = group->member(i);
        BasicBlock* b = r->block;
        if ((b->flags & BLOCK_GROUP_CODE) || b->codeInfo == nullptr)
            continue;
        if (GROUP_BLOCK_TRIGGER_POLICY == 2) {
            // A member entered in registers of its own is entered from outside through the
            // group it makes, which loads them.
            if (directEntries && r->hasPlainEntryMap()) {
                b->storeTargetCode(b->codeInfo->groupCodeEntry,
                                   "BasicBlockCommon::setAddressOfTargetCode:Tried to set target "
                                   "code ptr to null", true);
                hot->flags = uint8_t(hot->flags | BLOCK_GROUP_HEAD);
            } else {
                // Entered from outside, the member makes a group that branches into this one.
                b->storeTargetCode(hotTriggerEntry(), nullptr, true);
            }
        }
        memcpy(b->codeInfo->registerMap, r->registerMap, sizeof b->codeInfo->registerMap);
        memcpy(b->codeInfo->reserved, r->registerMapWords, sizeof b->codeInfo->reserved);
        memcpy(b->codeInfo->liveInMasks, r->liveIn, sizeof b->codeInfo->liveInMasks);
        b->flags = uint8_t(b->flags | BLOCK_GROUP_CODE);
    }
    // The records and code pointers above are seen before any block is marked a member.
    __asm__ volatile("sync" ::: "memory");
    for (uint32_t i = 0; i < group->memberCount(); ++i) {
        BasicBlock* b = group->member(i)->block;
        if (b->flags & BLOCK_GROUP_CODE)
            b->flags = uint8_t(b->flags | BLOCK_GB_MEMBER);
    }
    hot->flags = uint8_t(hot->flags | BLOCK_GROUP_HEAD);
    // The dispatcher passes over run-out members (group heads under trigger policy 0); a head
    // that is no member (no code information under aggregation policy 0) would otherwise be
    // taken for a run-out block at each return and make a new group every time. Its group code
    // does not count down: a fresh countdown keeps it from triggering again.
    const bool passedOver = GROUP_BLOCK_TRIGGER_POLICY != 0 ? (hot->flags & BLOCK_GB_MEMBER) != 0
                                                            : true;
    if (!passedOver)
        hot->setTriggerWord(uint32_t(TRIGGER_THRESHOLD));
    hot->storeTargetCode(code, "BasicBlockCommon::setAddressOfTargetCode:Tried to set target "
                               "code ptr to null", true);
}

void GenController::abandonGroupMembers(GroupBlock* group)
{
    for (uint32_t i = 0; i < group->memberCount(); ++i) {
        BasicBlock* b = group->member(i)->block;
        if (b->flags & BLOCK_GROUP_CODE)
            continue;
        if (GROUP_BLOCK_AGGREGATION_POLICY != 0)
            b->releaseCodeInfo(group->thread());
        // Its next execution tries a group block of its own.
        b->storeTargetCode(hotTriggerEntry(), nullptr, true);
    }
}
