// Translation of one basic block: the code buffer of the partition's basic-block store, the
// front end and the code generator run once per attempt, and the two ways out of a failed
// attempt: a fresh store region when the code did not fit, else half the subject instructions.
#include "runLoop/loop/BlockTranslationSteps.h"
#include "runLoop/loop/ControlledTranslationServices.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/TranslationControl.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationStatistics.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/common/IRContext.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/BlockLinkTable.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeStorePermanent.h"
#include "translationDataManager/common/TranslationSettings.h"

BlockTranslationSteps* blockTranslationSteps = nullptr;
GenController genController;

namespace {

// The size of the last basic block's committed code and fault data (translations hold the
// translation lock).
uint64_t lastCommittedBytes = 0;

// Releases the block's successor cache when an earlier attempt asked for it to be discarded:
// the cache was filled for the longer block that failed.
void discardSuccessorCacheIfMarked(ThreadContext* t, BasicBlock* block, Partition* partition)
{
    if (!(block->secondFlags & BLOCK_DISCARD_SUCCESSOR_CACHE) || block->successorCache == nullptr)
        return;
    partition->pool->release(block->successorCache, t);
    block->successorCache = nullptr;
}

// The end-of-code marker, word aligned. A cursor that cannot be aligned inside the window, or a
// window without room for the word, spoils the buffer like any other write beyond it.
void plantEndOfCodeMarker(TargetCodeBuffer* buffer)
{
    if (!buffer->ok())
        return;
    TargetAddress aligned = (buffer->cursor() + 3) & ~TargetAddress(3);
    buffer->setCursor(aligned);
    buffer->emit(GenController::kEndOfCodeMarker);
}

Partition* partitionOf(ThreadContext* t)
{
    return t->cachedPartition;
}

// The code generator's record of the attempt: no failure yet, the block's partition.
void openBackEndRecord(ThreadContext* t)
{
    GenControllerRecord* record = genControllerRecord;
    if (record == nullptr)
        return;
    record->failureCode = 0;
    record->failingMemberIndex = -1;
    record->currentPartition = partitionOf(t);
}

// A basic block whose register tables overflowed (2, 2), whose nodes never all became ready
// (2, 3), or whose branches could not be linked has wrong code: the attempt is retried with
// fewer instructions, like a request of the register manager.
uint32_t takeBackEndFailure()
{
    GenControllerRecord* record = genControllerRecord;
    if (record == nullptr)
        return 0;
    uint32_t failure = record->failureCode;
    record->failureCode = 0;
    return failure;
}

void closeBackEndRecord()
{
    if (genControllerRecord != nullptr)
        genControllerRecord->currentPartition = nullptr;
}

} // namespace

BasicBlock* GenController::translateBasicBlock(ThreadContext* t, BasicBlock* block)
{
    // Start-up installs the steps before any thread runs; a translation without them could only
    // leave the block at its entry glue for ever.
    if (blockTranslationSteps == nullptr)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "GenController::translateBasicBlock:No code generator "
                                         "for the block at 0x%x",
                                         unsigned(block->subjectAddress));
    IRContext* context = blockTranslationSteps->irContext();
    if (context != nullptr)
        copyTranslationSettingsToIR(&context->settings);
    if (!TRACE_BLOCKS)
        block->flags = uint8_t(block->flags & ~BLOCK_TRACE);
    const uint64_t started = TranslationStatistics::startTranslation();
    translateAndCommitBlock(t, block, context);
    TranslationStatistics::noteTranslation(started, blockTranslationSteps->instructionsTranslated(),
                                           lastCommittedBytes);
    return block;
}

AbstractTargetCodeStore* GenController::basicBlockStore(ThreadContext* t)
{
    return TargetCodeStorePermanent::forPool(partitionOf(t)->pool, false);
}

void GenController::openBuffer(AbstractTargetCodeStore* store)
{
    blockTranslationSteps->installCodeBuffer(store->obtainTargetCodeBuffer());
}

TargetAddress GenController::translateAndCommitBlock(ThreadContext* t, BasicBlock* block,
                                                     IRContext* context)
{
    AbstractTargetCodeStore* store = basicBlockStore(t);
    openBuffer(store);
    defGenBlock(t, block, nullptr, context);
    TargetCodeBuffer* buffer = store->buffer();
    lastCommittedBytes = buffer->cursor() - buffer->start();
    // The store ends the process for a buffer that is not open or was written past its end.
    TargetAddress code = store->commitTargetCode();
    block->setAddressOfTargetCode(code);
    BlockLinkTable::commitNotedSites(code, code + lastCommittedBytes, partitionOf(t)->pool);
    return code;
}

void GenController::buildBlockIR(ThreadContext* t, BasicBlock* block, IRContext* context,
                                 X86CodeRecorder* chunks)
{
    discardSuccessorCacheIfMarked(t, block, partitionOf(t));
    takeBlockProfile(block);
    blockTranslationSteps->buildIR(t, block->subjectAddress, block, context, chunks);
}

bool GenController::tryOnce(ThreadContext* t, BasicBlock* block, IRContext* context,
                            TargetCodeBuffer* buffer, TargetAddress* codeStart)
{
    BlockTranslationSteps* steps = blockTranslationSteps;
    blockOptimiser = steps->newOptimiser(context);
    openBackEndRecord(t);
    discardSuccessorCacheIfMarked(t, block, partitionOf(t));
    steps->buildIR(t, block->subjectAddress, block, context, nullptr);
    // Tracing resolves the block's successor through a tracer that hands back the first
    // successor, and dead-code elimination of the front end has no effect: neither changes the
    // IR, so neither is run.
    *codeStart = buffer->cursor();
    BlockLinkTable::discardNotedSites();
    SubjectMachineStateManagerConfig::checkInitialFPPrecisionSW(
        SubjectMachineStateManagerConfig::getInitialFPPrecisionSW());
    steps->beginFaultRecords(*codeStart, block);
    steps->generateCode(block, blockOptimiser);
    plantEndOfCodeMarker(buffer);
    steps->writeFaultData(buffer, block);
    uint32_t failure = takeBackEndFailure();
    if (failure != 0 && codeGenFallBackRequest == 0)
        codeGenFallBackRequest = failure;
    return buffer->ok();
}

void GenController::fallBack(uint32_t* limit, TargetCodeBuffer* buffer, BasicBlock* block)
{
    *limit /= 2;
    if (*limit == 0)
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "GenController::defGenBlock maxSubjectInstruction fall back failed (TCB O=%s)\n",
            buffer->ok() ? "false" : "true");
    blockTranslationSteps->setInstructionLimit(*limit);
    // Opening the window again makes the buffer usable and puts the cursor at its start.
    buffer->init(buffer->start(), buffer->end());
    block->secondFlags = uint8_t(block->secondFlags | BLOCK_DISCARD_SUCCESSOR_CACHE);
}

TargetAddress GenController::defGenBlock(ThreadContext* t, BasicBlock* block, void*,
                                         IRContext* context)
{
    BlockTranslationSteps* steps = blockTranslationSteps;
    const uint32_t startingLimit = steps->instructionLimit();
    uint32_t limit = startingLimit;
    AbstractTargetCodeStore* store = basicBlockStore(t);
    TargetCodeBuffer* buffer = store->buffer();
    TargetAddress codeStart = 0;
    for (;;) {
        bool ok = tryOnce(t, block, context, buffer, &codeStart);
        if (ok && codeGenFallBackRequest == 0)
            break;
        if (ok) {
            codeGenFallBackRequest = 0;
            fallBack(&limit, buffer, block);
        } else if (store->closeCurrentRegion()) {
            // Same limit again in the fresh region: the code only lacked room.
            store->abandonTargetCodeBuffer();
            openBuffer(store);
            buffer = store->buffer();
        } else {
            fallBack(&limit, buffer, block);
        }
        steps->cleanUpAttempt(context);
    }
    steps->setInstructionLimit(startingLimit);
    if (steps->suitableForGroupBlocks(context) && translationSettings.groupBlock &&
        !groupBlockGivenUp(block))
        block->flags = uint8_t(block->flags | BLOCK_GROUP_CANDIDATE);
    else
        block->flags = uint8_t(block->flags & ~BLOCK_GROUP_CANDIDATE);
    steps->cleanUpAttempt(context);
    steps->releaseOptimisers();
    blockOptimiser = nullptr;
    closeBackEndRecord();
    return codeStart;
}
