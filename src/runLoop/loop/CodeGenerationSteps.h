// The block translation steps over the real front end, IR store, code generator and
// rectification table.
#ifndef HELIART_RUNLOOP_LOOP_CODEGENERATIONSTEPS_H
#define HELIART_RUNLOOP_LOOP_CODEGENERATIONSTEPS_H

#include "irConstructor/common/IRPooledList.h"
#include "runLoop/loop/BlockTranslationSteps.h"
#include "runLoop/loop/PartitionBlockDirectory.h"

class BackEnd;
class CodeGenController;
class X86FrontEnd;

// Holds borrowed pointers to the four components and deletes none of them, so they must outlive
// this object. Most steps work on the context passed in; the stored one only answers irContext.
class CodeGenerationSteps : public BlockTranslationSteps {
public:
    CodeGenerationSteps(X86FrontEnd* frontEnd, IRContext* context, CodeGenController* codeGen,
                        BackEnd* backEnd)
        : frontEnd_(frontEnd), context_(context), codeGen_(codeGen), backEnd_(backEnd)
    {
    }

    IRContext* irContext() override { return context_; }
    uint32_t instructionLimit() override;
    void setInstructionLimit(uint32_t limit) override;
    uint32_t instructionsTranslated() override;
    void buildIR(ThreadContext* t, uint32_t address, BasicBlock* block, IRContext* context,
                 X86CodeRecorder* chunks) override;
    IRBlockOptimiser* newOptimiser(IRContext* context) override;
    void releaseOptimisers() override;
    void installCodeBuffer(TargetCodeBuffer* buffer) override;
    void beginFaultRecords(TargetAddress codeStart, BasicBlock* block) override;
    void generateCode(BasicBlock* block, IRBlockOptimiser* optimiser) override;
    void writeFaultData(TargetCodeBuffer* buffer, BasicBlock* block) override;
    bool suitableForGroupBlocks(IRContext* context) override;
    void cleanUpAttempt(IRContext* context) override;

private:
    X86FrontEnd* frontEnd_;
    IRContext* context_;
    CodeGenController* codeGen_;
    BackEnd* backEnd_;
    // buildIR stores this member's address in the context, so the object must stay in place for as
    // long as that context may use its block directory.
    PartitionBlockDirectory directory_;
    // Supplies the storage for optimisers and takes it back in releaseOptimisers.
    IRListPool optimiserPool_;
    // The optimiser last handed out, or null when none is outstanding; callers must not use it
    // after releaseOptimisers or the next newOptimiser.
    IRBlockOptimiser* optimiser_ = nullptr;
};

#endif
