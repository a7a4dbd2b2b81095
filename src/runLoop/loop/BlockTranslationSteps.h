// What the translation controller asks of the front end, the code generator and the
// rectification table while it turns one block into code. The controller owns the order of the
// steps and the retries; an implementation owns how each step is done.
#ifndef HELIART_RUNLOOP_LOOP_BLOCKTRANSLATIONSTEPS_H
#define HELIART_RUNLOOP_LOOP_BLOCKTRANSLATIONSTEPS_H

#include "translationDataManager/common/TargetCodeBuffer.h"

#include <stdint.h>

class BasicBlock;
class IRBlockOptimiser;
class IRContext;
class TargetCodeBuffer;
class ThreadContext;
class X86CodeRecorder;

class BlockTranslationSteps {
public:
    virtual ~BlockTranslationSteps() = default;

    // The IR store that translations of basic blocks use.
    virtual IRContext* irContext() = 0;
    // The front end's limit of subject instructions per block.
    virtual uint32_t instructionLimit() = 0;
    virtual void setInstructionLimit(uint32_t limit) = 0;
    // How many subject instructions the last IR built holds.
    virtual uint32_t instructionsTranslated() { return 0; }
    // Builds the block's IR; `chunks` records the subject bytes read, when given.
    virtual void buildIR(ThreadContext* t, uint32_t address, BasicBlock* block, IRContext* context,
                         X86CodeRecorder* chunks) = 0;

    // The block's optimiser; all of a block's optimisers go back together at releaseOptimisers.
    virtual IRBlockOptimiser* newOptimiser(IRContext* context) = 0;
    virtual void releaseOptimisers() = 0;

    // Makes the buffer the back end's current one and drops the back end's per-buffer records.
    virtual void installCodeBuffer(TargetCodeBuffer* buffer) = 0;
    // Opens the block's fault records at its code start.
    virtual void beginFaultRecords(TargetAddress codeStart, BasicBlock* block) = 0;
    // Emits the block's code: open, generate, close.
    virtual void generateCode(BasicBlock* block, IRBlockOptimiser* optimiser) = 0;
    // Writes the block's fault data behind its code and closes its fault records.
    virtual void writeFaultData(TargetCodeBuffer* buffer, BasicBlock* block) = 0;

    // Whether the IR just built may join a group block.
    virtual bool suitableForGroupBlocks(IRContext* context) = 0;
    // Drops what one attempt left in the IR store and the code generator.
    virtual void cleanUpAttempt(IRContext* context) = 0;
};

// Installed by start-up once the front end and the code generator exist.
extern BlockTranslationSteps* blockTranslationSteps;

#endif
