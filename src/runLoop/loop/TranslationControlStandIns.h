// STAND-IN: the translation controller's entry points that the block-entry handlers call, until
// the controller is built. Their declarations are the controller's own.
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

    // The partition of the block being translated (null between translations).
    Partition* currentPartition = nullptr;
};

extern GenController genController;

// Fills the per-translation settings right before a translation (translation lock held).
void prepareTranslationSettings(SubjectMachineStateManagerConfig* config, ThreadContext* t,
                                BasicBlock* block, bool forGroupBlock, bool retranslation);

namespace standin {
// How many basic-block translations the stand-in controller has made, and the code pointer it
// gives each translated block (0 leaves the pointer as it was).
extern uint32_t basicBlockTranslations;
extern uint64_t translatedCodePointer;
}  // namespace standin

#endif
