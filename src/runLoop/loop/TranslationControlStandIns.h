// The translation controller as far as the block-entry handlers reach it. STAND-IN: basic-block
// translation while no front end and code generator are installed
// (standin::translateWithoutCodeGeneration).
// prepareTranslationSettings (TranslationSettingsPreparation.cpp) and the precise-level rewrite
// (PreciseLevelOptions.cpp) are real.
#ifndef HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROLSTANDINS_H
#define HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROLSTANDINS_H

#include "runLoop/loop/GenController.h"

#include <stdint.h>

class BasicBlock;
class Partition;
class SubjectMachineStateManagerConfig;
class ThreadContext;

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
// Used by translateBasicBlock while blockTranslationSteps is null: counts the request and points
// the block at translatedCodePointer, or ends the process when that is 0.
BasicBlock* translateWithoutCodeGeneration(BasicBlock* block);
// How many basic-block translations the stand-in controller has made, and the code pointer it
// gives each translated block (0: the translation request ends the process).
extern uint32_t basicBlockTranslations;
extern uint64_t translatedCodePointer;
}  // namespace standin

#endif
