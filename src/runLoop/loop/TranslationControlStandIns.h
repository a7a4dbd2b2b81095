// The translation controller as far as the block-entry handlers reach it. STAND-IN: the
// controller object and its translation (GenController), until it is built; its declarations
// are its own. prepareTranslationSettings (TranslationSettingsPreparation.cpp) and the
// precise-level rewrite (PreciseLevelOptions.cpp) are real.
#ifndef HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROLSTANDINS_H
#define HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROLSTANDINS_H

#include <stdint.h>

class BasicBlock;
class Partition;
class SubjectMachineStateManagerConfig;
class ThreadContext;

class GenController {
public:
    // Translates one block and sets its code pointer; returns the block.
    BasicBlock* translateBasicBlock(ThreadContext* t, BasicBlock* block);
    // Reached through the hot-trigger stub when a block's countdown ran out: gathers and
    // translates the group block it heads, then continues the subject at the block.
    BasicBlock* handleHotBlockTrigger(BasicBlock* block, ThreadContext* t);
    // Translates the group block headed by the block.
    void execTranslateGroupBlock(ThreadContext* t, BasicBlock* block);

    // The partition of the block being translated (null between translations).
    Partition* currentPartition = nullptr;
    // The block's pair in the profile table, {-1, 0} when it has none.
    uint64_t currentBlockProfile[2] = {~uint64_t(0), 0};
};

extern GenController genController;

// Fills the per-translation settings right before a translation (translation lock held).
void prepareTranslationSettings(SubjectMachineStateManagerConfig* config, ThreadContext* t,
                                BasicBlock* block, bool forGroupBlock, bool retranslation);

// Returns a block to the state of one never translated: counted down from the start, entered
// through the block-entry glue (the block at address 0 through the leave stub), interpretable,
// without code information or successor cache.
void returnBlockToUntranslatedState(BasicBlock* block);

// Rewrites the record for the process's precise-exception level (levels 1 and 63), and the
// front end's divide switches with it; nothing while precise exceptions are off.
void configurePreciseOptionsForLevel(ThreadContext* t, bool forGroupBlock);

namespace standin {
// How many basic-block translations the stand-in controller has made, and the code pointer it
// gives each translated block (0: the translation request ends the process).
extern uint32_t basicBlockTranslations;
extern uint64_t translatedCodePointer;
}  // namespace standin

#endif
