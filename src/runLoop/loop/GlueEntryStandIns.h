// The entries from the dispatcher into generated code, and the hot-trigger stub (EntryGlue.S).
// STAND-IN: the little-endian entry, until its glue exists; its declaration is the glue's own.
#ifndef HELIART_RUNLOOP_LOOP_GLUEENTRYSTANDINS_H
#define HELIART_RUNLOOP_LOOP_GLUEENTRYSTANDINS_H

#include "translationDataManager/common/RunLoopGlueStandIns.h"

class BasicBlock;
class ThreadContext;

// Enters the block's code; returns the block that generated code hands back.
BasicBlock* enterTargetCode(BasicBlock* block, ThreadContext* t);
BasicBlock* enterTargetCodeLE(BasicBlock* block, ThreadContext* t);

namespace glue {
// The hot-trigger stub (GenController::handleHotBlockTrigger).
GlueEntryPair hotTriggerStub();
}  // namespace glue

namespace standin {
// What the stand-in little-endian entry runs in place of generated code (fatal when null).
extern BasicBlock* (*generatedCodeBody)(BasicBlock* block, ThreadContext* t);
}  // namespace standin

#endif
