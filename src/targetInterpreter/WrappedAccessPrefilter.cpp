#include "targetInterpreter/WrappedAccessPrefilter.h"

#include "platform/HostFaultInfo.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "utility/SpinLock.h"

namespace {

constexpr int kNip = 32;
constexpr uint32_t kUnmappedStop = 2;
constexpr uint32_t kForbiddenStop = 3;

// 0 when the faulting instruction was stepped, else the stepper's stop type.
uint32_t stepFaultingInstruction(ThreadContext* t, ExceptionState* state)
{
    if (preciseMechanismServices.createTargetInterpreter == nullptr)
        return ~0u;
    alignas(16) unsigned char storage[kTargetInterpreterStorageSize];
    TargetInterpreter* stepper =
        preciseMechanismServices.createTargetInterpreter(storage, sizeof storage);
    if (stepper == nullptr)
        return ~0u;
    stepper->step(t, state);
    const uint32_t stop = stepper->getStopType();
    stepper->~TargetInterpreter();
    return stop;
}

// A loop whose index runs up from below 0 faults at every access: after a few faults sums are
// cropped again, the code made so far goes at the next flush, and its blocks are unlinked so that
// a thread looping through them comes to the run loop (and the flush) soon. A busy code manager
// is tried again at the next fault.
void dropCodeMadeWithTheGuard(ThreadContext* t)
{
    if (subjectCodeManager == nullptr)
        return;
    uint32_t* managerLock = subjectCodeManagerLockWord();
    if (!SpinLock::tryLock(managerLock, t))
        return;
    subjectCodeManager->requestFlush();
    subjectCodeManager->unlinkAllPartitionBlocks();
    SpinLock::unlock(managerLock, t);
    WrapGuard::noteCodeDropped();
}

} // namespace

HandleResponse prefilterWrappedAccess(siginfo_t* info, ExceptionState* state, ThreadContext* t)
{
    // Where the fault lies decides, not the thread's in-translator mark: stepping the one
    // instruction needs no precise point, and the fault must be made good whenever generated
    // code takes it.
    if (state == nullptr || t == nullptr || info->si_signo != SIGSEGV || info->si_code <= 0)
        return HANDLE_PASS_ON;
    const HostFaultInfo fault = readHostFaultInfo(SIGSEGV, info, state);
    uint32_t wrapped = 0;
    if (fault.trap != HOST_TRAP_DATA_STORAGE || !WrapGuard::wrappedAddress(fault.dar, &wrapped))
        return HANDLE_PASS_ON;
    // Translator code never addresses the guard: a fault of its own there is its failure.
    if (preciseMechanismServices.inGeneratedCode == nullptr ||
        !preciseMechanismServices.inGeneratedCode(state->uc_mcontext.gp_regs[kNip]))
        return HANDLE_PASS_ON;
    const uint32_t stop = stepFaultingInstruction(t, state);
    if (stop == 0) {
        if (WrapGuard::noteSteppedFault())
            dropCodeMadeWithTheGuard(t);
        return HANDLE_RETURN;
    }
    if (stop == kUnmappedStop || stop == kForbiddenStop)
        redirectHostDataFault(info, state, wrapped,
                              stop == kUnmappedStop ? SEGV_MAPERR : SEGV_ACCERR);
    return HANDLE_PASS_ON;
}
