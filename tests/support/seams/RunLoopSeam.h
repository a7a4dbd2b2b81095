// Test seam: tests of the floors below the run loop link no run loop. For them runLoop sets its
// jump point and runs the body the test chooses; resumeRunLoop and leaveRunLoop jump back to it
// with the run loop's codes (1 leave, 2 resume). Each definition is weak, so a test that links
// the real run loop gets the real one.
#ifndef HELIART_TESTS_SUPPORT_SEAMS_RUNLOOPSEAM_H
#define HELIART_TESTS_SUPPORT_SEAMS_RUNLOOPSEAM_H

#include "subjectMachineStateManager/common/StateManagerNeighbours.h"

// What the test's runLoop runs below its jump point (nothing when null).
extern void (*runLoopStandInBody)(RunLoopResumePoint* resumePoint, ThreadContext* t);

#endif
