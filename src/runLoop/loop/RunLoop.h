// Each subject thread runs inside one call of runLoop: its jump point lets any part of the
// translator restart the thread at a subject state (resumeRunLoop, code 2) or make the loop
// return (leaveRunLoop, code 1). Below the jump point the dispatcher enters generated code and
// handles the blocks whose countdown ran out.
#ifndef HELIART_RUNLOOP_LOOP_RUNLOOP_H
#define HELIART_RUNLOOP_LOOP_RUNLOOP_H

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

class BasicBlock;

// The handler of the leave stub: long-jumps to the thread's own loop with code 1.
[[noreturn]] BasicBlock* leaveRunLoopFromStub(BasicBlock* block, ThreadContext* t);

[[noreturn]] void dispatchLoop(RunLoopResumePoint* resumePoint, ThreadContext* t);

// One pass of the dispatcher over a block handed back by generated code: re-arms or redirects
// it when its countdown ran out.
void handleReturnedBlock(BasicBlock* block);

#endif
