/*
 * Carries out the controller's translation steps by passing them to the front end, back end, code
 * generator and fault tables. For one block, buildIR fills the IR store, newOptimiser supplies the
 * optimiser that generateCode consumes, and the fault records are opened at the code start and
 * written out after the code. What lives between calls is the block directory, the optimiser pool
 * and the one current optimiser. cleanUpAttempt resets the IR store and traversal records but
 * leaves the optimiser to releaseOptimisers.
 */
#include "runLoop/loop/CodeGenerationSteps.h"
#include "runLoop/loop/ControlledTranslationServices.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/CodeGenController.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/Sx86/X86FrontEnd.h"
#include "irConstructor/common/IRBlockOptimiser.h"
#include "irConstructor/common/IRContext.h"
#include "subjectMachineStateManager/common/SubjectExecutionState.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetCodeFaultMapper.h"
#include "translationDataManager/common/BasicBlock.h"

uint32_t CodeGenerationSteps::instructionLimit()
{
    return frontEnd_->getInstructionLimit();
}

void CodeGenerationSteps::setInstructionLimit(uint32_t limit)
{
    frontEnd_->setInstructionLimit(limit);
}

uint32_t CodeGenerationSteps::instructionsTranslated()
{
    return frontEnd_->getInstructionCount();
}

void CodeGenerationSteps::buildIR(ThreadContext* t, uint32_t address, BasicBlock* block,
                                  IRContext* context, X86CodeRecorder* chunks)
{
    // The directory and the controlled-translation services must know the translating thread
    // before the front end runs, as it can reach the directory through the context.
    directory_.setThread(t);
    controlledTranslationServices.setThread(t);
    context->blockDirectory = &directory_;
    frontEnd_->build(t, address, block, context, chunks);
}

IRBlockOptimiser* CodeGenerationSteps::newOptimiser(IRContext* context)
{
    // Giving back the previous optimiser first keeps at most one alive, so the single optimiser_
    // pointer is enough to track it.
    releaseOptimisers();
    optimiser_ = IRBlockOptimiser::allocate(optimiserPool_, context);
    return optimiser_;
}

void CodeGenerationSteps::releaseOptimisers()
{
    // Calling this with nothing allocated, or twice in a row, does nothing, because the pointer is
    // cleared after each release. The optimiser drops its own contents before its storage returns
    // to the pool.
    if (optimiser_ == nullptr)
        return;
    optimiser_->release();
    optimiserPool_.release(optimiser_);
    optimiser_ = nullptr;
}

void CodeGenerationSteps::installCodeBuffer(TargetCodeBuffer* buffer)
{
    backEnd_->installCodeBuffer(buffer);
}

void CodeGenerationSteps::beginFaultRecords(TargetAddress codeStart, BasicBlock* block)
{
    // Ties the code start to the block's own address and state word, the subject state that holds
    // on entry.
    subjectRectificationTable->noteBlockEntry(
        codeStart, SubjectExecutionState(block->stateWord, block->subjectAddress));
}

void CodeGenerationSteps::generateCode(BasicBlock* block, IRBlockOptimiser* optimiser)
{
    codeGen_->beginCode(block, false);
    codeGen_->generateBlock(block, optimiser);
    codeGen_->endBlock();
}

void CodeGenerationSteps::writeFaultData(TargetCodeBuffer* buffer, BasicBlock* block)
{
    TargetCodeFaultMapper::writeBlockRegionData(buffer, block, nullptr);
    subjectRectificationTable->writeFaultData(buffer);
}

bool CodeGenerationSteps::suitableForGroupBlocks(IRContext* context)
{
    // Bit 31 of the IR store's flag word: the front end found nothing that keeps the block out
    // of group blocks.
    return (context->flagWord >> 31) & 1;
}

void CodeGenerationSteps::cleanUpAttempt(IRContext* context)
{
    // The traversal records of a failed attempt must not reach the next one.
    codeGen_->traversal->resetRecordPool();
    // The generator's lists are emptied before the block memory is given back, so that they hold
    // no entries once it is gone.
    context->codeGeneratorLists.clear();
    context->releaseBlockMemory();
    context->resetForBlock();
}
