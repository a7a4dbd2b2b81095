// The test run loop (see RunLoopSeam.h).
#include "RunLoopSeam.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <setjmp.h>

// Replaces the run loop with one jump point: a resume stores the address and state word in the
// resume point before jumping, so the body finds them there on its next run.
void (*runLoopStandInBody)(RunLoopResumePoint*, ThreadContext*) = nullptr;

__attribute__((weak)) void runLoop(RunLoopResumePoint* resumePoint, ThreadContext* t)
{
    // A first pass (0) and a resume (2) both go on to the body.
    if (sigsetjmp(resumePoint->jumpContext, 1) == 1)
        return;
    if (runLoopStandInBody != nullptr)
        runLoopStandInBody(resumePoint, t);
}

__attribute__((weak)) void resumeRunLoop(RunLoopResumePoint* resumePoint,
                                         uint32_t subjectAddress, const uint64_t* stateWord)
{
    resumePoint->subjectAddress = subjectAddress;
    resumePoint->stateWord = *stateWord;
    siglongjmp(resumePoint->jumpContext, 2);
}

__attribute__((weak)) void leaveRunLoop(RunLoopResumePoint* resumePoint)
{
    siglongjmp(resumePoint->jumpContext, 1);
}
