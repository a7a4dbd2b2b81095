/*
 * Lets generated code raise a subject signal without a host fault, through four callbacks placed
 * in signalRaiseServices. Two of them recast the saved register image as a host signal context, so
 * that the routines for real faults can look up the subject state and copy registers from it. The
 * other two pass the signal to the exception mechanism and re-enter the run loop at a given state.
 */
#include "runLoop/SignalRaiseWiring.h"

#include "codeGenerator/Tppc/SignalRaiseServices.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultMapCache.h"
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"

#include <string.h>

namespace {

// Slots of gp_regs in the Linux PowerPC signal context, after the general registers in 0 to 31.
// Slots 33 and 34 have no counterpart in the copy below and stay zero.
constexpr int kNip = 32;
constexpr int kCtr = 35;
constexpr int kLink = 36;
constexpr int kXer = 37;
constexpr int kCcr = 38;

// The raising call's register image as the host context of a fault at its call site, which
// the rectification table knows as a precise point.
void imageAsHostContext(const TargetRegisterImage* image, ExceptionState* context)
{
    // The caller's context is an uninitialised local; clearing it keeps stack contents out of the
    // fields the image does not supply.
    memset(context, 0, sizeof *context);
    for (int n = 0; n < 32; ++n)
        context->uc_mcontext.gp_regs[n] = image->words[n];
    // The call site takes the place of the faulting instruction's address, which is what makes the
    // context look like a fault there.
    context->uc_mcontext.gp_regs[kNip] = image->words[TargetRegisterImage::kCallSite];
    context->uc_mcontext.gp_regs[kCtr] = image->words[TargetRegisterImage::kCtr];
    context->uc_mcontext.gp_regs[kLink] = image->words[TargetRegisterImage::kLr];
    context->uc_mcontext.gp_regs[kXer] = image->words[TargetRegisterImage::kXer];
    context->uc_mcontext.gp_regs[kCcr] = image->words[TargetRegisterImage::kCr];
    for (int n = 0; n < 32; ++n)
        memcpy(&context->uc_mcontext.fp_regs[n],
               &image->words[TargetRegisterImage::kFirstFloating + n], sizeof(double));
    // The floating-point status word follows the 32 registers, in slot 32. It is copied as raw
    // bits, as they are, because an assignment could convert the value.
    memcpy(&context->uc_mcontext.fp_regs[32], &image->words[TargetRegisterImage::kFpscr],
           sizeof(double));
}

void rebuildSubjectState(ThreadContext* thread, const TargetRegisterImage* image,
                         SubjectExecutionState* state)
{
    *state = SubjectExecutionState();
    // Without a table the caller gets the default state set above.
    if (subjectRectificationTable == nullptr)
        return;
    ExceptionState context;
    imageAsHostContext(image, &context);
    FaultMapCache cache;
    // Below the level that records raising sites the state stays unknown: the subject then
    // has no handler for the signal, and its default action needs no state.
    if (subjectRectificationTable->isPrecisePoint(&context, &cache))
        *state = subjectRectificationTable->getSubjectExecutionState(thread, &context, &cache);
}

// Needs no rectification table: the registers go straight into the thread's register block.
void copyRegisters(ThreadContext* thread, const TargetRegisterImage* image)
{
    ExceptionState context;
    imageAsHostContext(image, &context);
    copyTargetRegistersToSubjectState(&context, thread->registerBlock);
}

// Reads exceptionMechanism at the time of the call, so the callback can be installed before the
// mechanism exists, but it must exist before the first signal is raised.
void raiseSignal(ThreadContext* thread, SignalRaiseRecord* record,
                 const SubjectExecutionState* state)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = int(record->signal);
    info.si_errno = int(record->errorNumber);
    info.si_code = int(record->code);
    info.si_addr = reinterpret_cast<void*>(uintptr_t(record->faultAddress));
    exceptionMechanism->raiseSubjectSignal(thread, &info, *state);
}

[[noreturn]] void resumeAt(ThreadContext* thread, const SubjectExecutionState* state)
{
    // The word is passed by address; a local copy keeps the caller's const state out of reach. The
    // function is noreturn, so resumeRunLoop must not come back.
    uint64_t stateWord = state->stateWord;
    resumeRunLoop(&thread->resumePoint, state->subjectAddress(), &stateWord);
}

} // namespace

void installSignalRaiseServices()
{
    signalRaiseServices.copyTargetRegistersToSubjectState = copyRegisters;
    signalRaiseServices.rebuildSubjectState = rebuildSubjectState;
    signalRaiseServices.raiseSubjectSignal = raiseSignal;
    signalRaiseServices.resumeRunLoop = resumeAt;
}
