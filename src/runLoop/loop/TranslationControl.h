// Translation control as the block-entry handlers and the hot-trigger handler reach it: the
// per-translation settings (TranslationSettingsPreparation.cpp), the return of a block to its
// untranslated state, and the precise-level rewrite (PreciseLevelOptions.cpp).
#ifndef HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROL_H
#define HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROL_H

#include "runLoop/loop/GenController.h"

#include <stdint.h>

class BasicBlock;
class Partition;
class SubjectMachineStateManagerConfig;
class ThreadContext;

// Fills the per-translation settings right before a translation (translation lock held).
void prepareTranslationSettings(SubjectMachineStateManagerConfig* config, ThreadContext* t,
                                BasicBlock* block, bool forGroupBlock, bool retranslation);

// Makes the block's access profile the one the front end reads while it builds the block's IR
// (a group takes each member's own).
void takeBlockProfile(const BasicBlock* block);

// Returns a block to the state of one never translated: counted down from the start, entered
// through the block-entry glue (the block at address 0 through the leave stub), interpretable,
// without code information or successor cache.
void returnBlockToUntranslatedState(BasicBlock* block);

// Rewrites the record for the process's precise-exception level (levels 1 and 63), and the
// front end's divide switches with it; nothing while precise exceptions are off.
void configurePreciseOptionsForLevel(ThreadContext* t, bool forGroupBlock);

#endif
