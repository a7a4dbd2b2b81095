// The self-checking entry of blocks in volatile partitions: generated code compares the
// partition's modification stamp with the stamp of the block's code-check record and, only
// when they differ, calls the translator to compare the saved subject bytes with memory.
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Tppc/CodeCheckServices.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/SpinLock.h"

#include <stddef.h>

namespace {
bool comparisonNotInstalled(BasicBlock*, CodeCheckRecord*)
{
    reportUnimplementedSection(HELIART_REPORT_STATE());
    return false;
}
} // namespace

CodeCheckServices codeCheckServices = {comparisonNotInstalled};

namespace {
typedef PpcInstructions P;
const Gpr r3(3), r5(5), r6(6), r7(7), r11(11);

constexpr int32_t kRecordStamp = offsetof(CodeCheckRecord, stamp);
static_assert(kRecordStamp == 4, "generated code reads the record's stamp here");

// Entries of an unchanged block that overlaps the dirty range before the code manager is asked
// to look at the block itself.
constexpr uint32_t kOverlappingEntriesBeforeCheck = 500;

// A reset block waits for its first translation again.
constexpr uint8_t kEntryGlueState = BLOCK_TRACE | BLOCK_GROUP_CANDIDATE;

bool overlapsDirtyRange(const CodeCheckRecord* record, const Partition* p)
{
    return record->first < p->dirtyHigh && record->last > p->dirtyLow;
}

// The saved bytes against subject memory, with the isync on both sides that orders the
// comparison against code another thread may have just written.
bool subjectCodeUnchanged(BasicBlock* block, CodeCheckRecord* record)
{
    __asm__ volatile("isync" ::: "memory");
    const bool same = codeCheckServices.verifySubjectCode(block, record);
    __asm__ volatile("isync" ::: "memory");
    return same;
}

void resetUnderTranslationLock(BasicBlock* block, ThreadContext* thread)
{
    SpinLock::lock(&translationLock, thread);
    BackEnd::setBlockEntryGlue(block);
    SpinLock::unlock(&translationLock, thread);
}
} // namespace

void BackEnd::plantEntryCheck(BasicBlock* block, bool useLabel, Tlabel recordLabel)
{
    if (!translationSettings.volatilePartition)
        return;
    Partition* partition = genControllerRecord ? genControllerRecord->currentPartition : nullptr;
    if (partition == nullptr) {
        // Translation control names the partition of every translation it starts.
        reportInvalidCodePath(HELIART_REPORT_STATE());
        return;
    }
    plantLoadImmediate(6, reinterpret_cast<uint64_t>(&partition->generation));
    emit(P::lwz(r11, 0, r6));
    if (useLabel)
        plantLabelAddressLoad(5, recordLabel);
    else
        plantLoadImmediate(5, reinterpret_cast<uint64_t>(block->subjectCodeBackup));
    const Tlabel body = newLabel();
    emit(P::lwz(r7, kRecordStamp, r5));
    emit(P::cmpw(CrField(0), r11, r7));
    addConditionalBranchFixup(getCurrentAddress(), body);
    plantConditionWord(kBranchEqual, 0);
    // r5 still holds the record: the helper's third argument.
    const uint64_t helper = useLabel ? reinterpret_cast<uint64_t>(&revalidateGroupMemberEntry)
                                     : reinterpret_cast<uint64_t>(&revalidateBlockEntry);
    plantHelperCall1(helper, reinterpret_cast<uint64_t>(block), true);
    // The whole 64-bit answer: a block record may lie at a 4 GiB boundary.
    emit(P::cmpdi(CrField(0), r3, 0));
    addConditionalBranchFixup(getCurrentAddress(), body);
    plantConditionWord(kBranchEqual, 0);
    emit(P::blr());
    defineLabel(body, 0);
}

BasicBlock* BackEnd::revalidateBlockEntry(ThreadContext* thread, BasicBlock* block,
                                          CodeCheckRecord* record)
{
    Partition* partition = thread->cachedPartition;
    const uint32_t stamp = partition->generation;
    if (record != reinterpret_cast<CodeCheckRecord*>(block->subjectCodeBackup))
        return block;
    thread->inTranslator = 1;
    BasicBlock* result = nullptr;
    if (subjectCodeUnchanged(block, record)) {
        if (overlapsDirtyRange(record, partition)) {
            if (++partition->recheckCount > kOverlappingEntriesBeforeCheck) {
                partition->recheckCount = 0;
                subjectCodeManager->checkBlockBeforeEntry(thread, block, record->first, record->last);
            }
        } else {
            record->stamp = stamp;
        }
    } else {
        resetUnderTranslationLock(block, thread);
        result = block;
    }
    ExceptionMechanism::leaveTranslatorAtBlock(block, thread);
    return result;
}

BasicBlock* BackEnd::revalidateGroupMemberEntry(ThreadContext* thread, BasicBlock* block,
                                                CodeCheckRecord* record)
{
    Partition* partition = thread->cachedPartition;
    const uint32_t stamp = partition->generation;
    thread->inTranslator = 1;
    BasicBlock* result = block;
    if (!subjectCodeUnchanged(block, record)) {
        resetUnderTranslationLock(block, thread);
    } else if (overlapsDirtyRange(record, partition)) {
        subjectCodeManager->checkBlockBeforeEntry(thread, block, record->first, record->last);
    } else {
        record->stamp = stamp;
        // Code written while the bytes were compared may not be in the comparison.
        if (*static_cast<volatile uint32_t*>(&partition->generation) == stamp)
            result = nullptr;
    }
    ExceptionMechanism::leaveTranslatorAtBlock(block, thread);
    return result;
}

void BackEnd::setBlockEntryGlue(BasicBlock* block)
{
    block->setTriggerWord(static_cast<uint32_t>(TRIGGER_THRESHOLD));
    block->storeTargetCode(currentOrderEntry(glue::blockEntry()), nullptr, true);
    block->successorCache = nullptr;
    block->codeInfo = nullptr;
    block->flags = kEntryGlueState;
    block->secondFlags |= BLOCK_INTERPRETABLE;
    if (block->subjectAddress.get() == 0) {
        // Reaching subject address 0 leaves the run loop.
        block->storeTargetCode(currentOrderEntry(glue::leaveStub()), nullptr, true);
        block->flags &= static_cast<uint8_t>(~BLOCK_GROUP_CANDIDATE);
        block->secondFlags &= static_cast<uint8_t>(~BLOCK_INTERPRETABLE);
    }
}
