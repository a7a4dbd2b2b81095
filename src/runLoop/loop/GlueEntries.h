// The entries from the dispatcher into generated code, and the hot-trigger stub (EntryGlue.S,
// EntryGlueLE.S).
#ifndef HELIART_RUNLOOP_LOOP_GLUEENTRIES_H
#define HELIART_RUNLOOP_LOOP_GLUEENTRIES_H

#include "translationDataManager/common/RunLoopGlueNeighbours.h"

class BasicBlock;
class ThreadContext;

// Enters the block's code; returns the block that generated code hands back. The LE form
// switches the process to little-endian mode around generated code.
BasicBlock* enterTargetCode(BasicBlock* block, ThreadContext* t);
BasicBlock* enterTargetCodeLE(BasicBlock* block, ThreadContext* t);

namespace glue {
// The hot-trigger stub (GenController::handleHotBlockTrigger).
GlueEntryPair hotTriggerStub();
// The stub of interpreter-entry blocks (enterInterpreterAtBlock).
GlueEntryPair interpreterEntryStub();
}  // namespace glue

#endif
