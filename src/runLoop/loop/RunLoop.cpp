#include "runLoop/loop/RunLoop.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/SyscallEntryServices.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "runLoop/loop/GlueEntries.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <setjmp.h>

namespace {

constexpr int kJumpLeave = 1;
constexpr int kJumpResume = 2;

SubjectExecutionState resumeState(const RunLoopResumePoint* resumePoint)
{
    uint32_t precision = SubjectMachineStateManagerConfig::getInitialFPPrecisionSW();
    if (precision > 1)
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "Invalid value for initialFPPrecisionSW (%d)",
                                         int(precision));
    return SubjectExecutionState(resumePoint->stateWord, resumePoint->subjectAddress);
}

// The countdown as generated code keeps it: byte-reversed while it runs little-endian.
int32_t readCountdown(const BasicBlock* block)
{
    return int32_t(swapModeReversesBytes() ? reverseBytes(block->triggerWord) : block->triggerWord);
}

}  // namespace

void runLoop(RunLoopResumePoint* resumePoint, ThreadContext* t)
{
    // The signal mask is not saved: the loop sets it again below and in setRunMask.
    int code = sigsetjmp(resumePoint->jumpContext, 0);
    t->partitionRestart = 0;
    SignalManager::blockAllSignalsUntilSetRunMask();
    if (code == kJumpLeave)
        return;
    // A restart unwinds whatever the thread was doing: a substitute that holds the interpreter
    // lock around its page-mapped accesses may be left at a precise point (a prod or a fault
    // there), and the lock would stay held by a thread that then waits for it for ever.
    releaseInterpreterLockOf(t);
    releaseExclusiveExecution(t, false);
    // A call left this way (sigreturn, a signal taken inside it) no longer owns the thread's
    // faults on subject memory.
    SyscallCopyFaults::disarm();
    SubjectExecutionState state = resumeState(resumePoint);
    SyscallEntryServices* services = syscallEntryServices();
    if (services != nullptr)
        services->checkExclusiveExecution(t, state);
    ExceptionMechanism::leaveTranslator(state, t);
    if (exceptionMechanism != nullptr)
        exceptionMechanism->setRunMask(t);
    dispatchLoop(resumePoint, t);
}

void resumeRunLoop(RunLoopResumePoint* resumePoint, uint32_t subjectAddress,
                   const uint64_t* stateWord)
{
    resumePoint->subjectAddress = subjectAddress;
    resumePoint->stateWord = *stateWord;
    siglongjmp(resumePoint->jumpContext, kJumpResume);
}

void leaveRunLoop(RunLoopResumePoint* resumePoint)
{
    siglongjmp(resumePoint->jumpContext, kJumpLeave);
}

BasicBlock* leaveRunLoopFromStub(BasicBlock*, ThreadContext* t)
{
    leaveRunLoop(&t->resumePoint);
}

void handleReturnedBlock(BasicBlock* block)
{
    if (readCountdown(block) > 0)
        return;
    if (!GROUP_BLOCK || (block->flags & BLOCK_GROUP_CANDIDATE) == 0)
        return;
    if (GROUP_BLOCK_TRIGGER_POLICY != 0 ? (block->flags & BLOCK_GB_MEMBER) != 0
                                        : (block->flags & BLOCK_GROUP_HEAD) != 0)
        return;
    if (GROUP_BLOCKS_MAX_NO == 0) {
        block->setTriggerWord(uint32_t(TRIGGER_THRESHOLD));
        return;
    }
    // The block's next execution gathers a group block around it.
    block->storeTargetCode(currentOrderEntry(glue::hotTriggerStub()), nullptr, true);
}

void dispatchLoop(RunLoopResumePoint* resumePoint, ThreadContext* t)
{
    BasicBlock* block = GenericSubjectInterpreter::interpretFirstBlock(
        t, resumePoint->subjectAddress, resumePoint->stateWord);
    for (;;) {
        block = runLittleEndian ? enterTargetCodeLE(block, t) : enterTargetCode(block, t);
        handleReturnedBlock(block);
    }
}
