// Delivery of one signal to a subject handler: the mask and one-shot rules, the x86 frame, and
// the state the thread resumes at; and the return from the handler.
#include "fuse/Slinux-Sx86/AlternateSignalStack.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/SegmentReload.h"

#include "fuse/Slinux-Sx86/SubjectFaultEnding.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "irConstructor/Sx86/LazyFlagsRectifier.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ReapedChildren.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "translationDataManager/common/SubjectStateWord.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <string.h>

namespace {

constexpr uint32_t kSaNocldstop = 1;
constexpr uint32_t kSaSiginfo = 4;
constexpr uint32_t kSaNodefer = 0x40000000u;
constexpr uint32_t kSaResethand = 0x80000000u;
constexpr int kTrapShift = 24;
constexpr int kSignalMask = 0xffffff;
// A tracer's single step in the state word (the interpreter's step bit).
constexpr uint64_t kTracerSingleStep = 1ull << 50;

bool isMemoryFault(int signo)
{
    return signo == SIGSEGV || signo == SIGBUS;
}

uint64_t lowWord(const sigset_t& set)
{
    uint64_t word;
    memcpy(&word, &set, sizeof word);
    return word;
}

SubjectSignalAction copyAction(ThreadContext* t, int signo)
{
    SubjectSignalActionTable* table = t->signalActions;
    ManagerSpinLock::lock(&table->lockWord, t);
    const SubjectSignalAction action = table->actions[signo];
    ManagerSpinLock::unlock(&table->lockWord, t);
    return action;
}

// old | the action's mask | the signal, never SIGKILL or SIGSTOP.
void maskForHandler(sigset_t* mask, const sigset_t& old, const SubjectSignalAction& action,
                    int signo)
{
    sigset_t actionMask;
    memcpy(&actionMask, action.mask, sizeof actionMask);
    sigorset(mask, &old, &actionMask);
    sigaddset(mask, signo);
    sigdelset(mask, SIGKILL);
    sigdelset(mask, SIGSTOP);
}

// No frame fits: the process ends as the x86 kernel ends it, through SIGSEGV. The stack is the
// subject's fault, whatever signal was on its way: no crash report of the translator's.
[[noreturn]] void frameFailed()
{
    SubjectFaultEnding::endBySignal(SIGSEGV);
}

} // namespace

int Fuse::setupSignalFrame(ThreadContext* t, int, SubjectExecutionState interrupted,
                           ExceptionState* state, siginfo_t* info)
{
    sigset_t oldMask = t->subjectSignalMask;
    if (t->useSuspendSavedMask != 0) {
        oldMask = t->suspendSavedMask;
        t->useSuspendSavedMask = 0;
    }
    const int signo = subjectSignalFromTarget(info->si_signo);
    // A sent signal the subject blocks (one whose number the host does not hold for it) waits
    // until the mask lets it in; a blocked memory fault of its own ends the process.
    if (sigismember(&oldMask, signo) == 1 && (isMemoryFault(signo) || info->si_code <= 0)) {
        if (info->si_code > 0)
            return HANDLE_PASS_ON;
        HeldSubjectSignals::parkOrPass(t, info);
        return HANDLE_RESTART;
    }
    // A child's end while the subject blocks SIGCHLD (the host leaves it open to reap it).
    if (reapedChildren::settleBlocked(t, info, &oldMask))
        return HANDLE_RESTART;

    const SubjectSignalAction action = copyAction(t, signo);
    // The host (qemu) sends these despite the flag; the x86 kernel never does.
    if (signo == SIGCHLD && (action.flags & kSaNocldstop) != 0 &&
        (info->si_code == CLD_STOPPED || info->si_code == CLD_CONTINUED))
        return HANDLE_RESTART;
    // With SA_NOCLDWAIT the child is gone before the handler runs: a wait there finds none.
    if (signo == SIGCHLD)
        reapedChildren::reapEnded(t);
    if ((action.flags & kSaResethand) != 0) {
        // The chain of the signal itself, never one picked by the trap number in the top byte.
        if (signalManager != nullptr)
            signalManager->removeHandler(t, uint64_t(SUBJECT_DISPOSITION_DELIVER),
                                         SLOT_SUBJECT_HANDLERS, signo);
        t->signalActions->resetIfOneShot(signo, t);
    }

    uint64_t word = interrupted.stateWord;
    LazyFlagsRectifier rectifier;
    rectifier.rectify(t, &word);
    interrupted.stateWord = word;

    sigset_t frameMask;
    if (preciseExceptionsEnabled)
        frameMask = t->subjectSignalMask;
    else
        sigemptyset(&frameMask);

    const uint32_t trap = uint32_t(info->si_signo) >> kTrapShift;
    info->si_signo &= kSignalMask;
    const uint64_t precisionWord = SubjectMachineStateManagerConfig::initialPrecisionStateBits();
    info->si_signo = signo;

    if (action.handler == SubjectSignalActionTable::kHandlerDefault && isMemoryFault(signo))
        return HANDLE_PASS_ON;

    uint32_t trapno = trap;
    uint32_t err = 0;
    if (trap == 0)
        getSubjectTrapCodeFromTarget(info, state, &trapno, &err);

    const uint64_t blocked = lowWord(frameMask);
    lockSubjectRegions(t);
    const uint32_t frame = (action.flags & kSaSiginfo) != 0
                               ? buildRtSigframe(t, interrupted, info, &action, &blocked, trapno, err)
                               : buildSigframe(t, interrupted, info, &action, &blocked, trapno, err);
    unlockSubjectRegions(t);
    if (frame == 0)
        frameFailed();
    alternateSignalStack::disarmForHandler(t);

    if (preciseExceptionsEnabled && (action.flags & kSaNodefer) == 0)
        maskForHandler(&t->subjectSignalMask, oldMask, action, signo);
    // The handler starts with TF clear; a tracer's single step stops before its first instruction.
    const bool stepping = (interrupted.stateWord & kTracerSingleStep) != 0;
    uint64_t handlerWord = precisionWord | (stepping ? kWordStepStopsAtEntry : 0);
    // AC, FS and GS stay as they were: their checks go on in the handler. The flat ES, SS and
    // DS the handler gets clear theirs.
    handlerWord |= interrupted.stateWord & stateword::kCheckedAccess;
    if (action.handler != 0)
        loadHandlerSegments(t, &handlerWord);
    t->pendingState = SubjectExecutionState(handlerWord, action.handler);
    if (action.handler != 0)
        return HANDLE_RESTART;
    ExceptionMechanism::leaveTranslator(interrupted, t);
    t->hostSyscallFailed = 0;
    return HANDLE_RETURN;
}

// A frame the handler's stack does not hold ends the process with SIGSEGV, as the x86 kernel
// ends it, instead of faulting inside the translator.
void Fuse::checkReturnFrame(ThreadContext* t, uint32_t below, uint32_t size)
{
    const uint32_t frame = subjectConventions->getStackPointer(t) - below;
    if (validateSubjectRange(t, frame, size, true, false))
        return;
    SubjectFaultEnding::endBySignal(SIGSEGV);
}

namespace {

// The sigcontext's fpstate pointer, and the bytes of the state it points to that the kernel
// reads back (the FNSAVE part and the FXSAVE image after it).
constexpr uint32_t kFpstatePointerOffset = 76;
constexpr uint32_t kFpstateBytes = 624;
// The rt_sigframe's uc_stack.
constexpr uint32_t kUcStackOffset = 152;

// An x87 state the process cannot read (the handler pointed the sigcontext elsewhere) ends it
// by SIGSEGV, as the kernel's restore fails; a null pointer asks for a cleared x87.
void checkReturnFpstate(ThreadContext* t, uint32_t context)
{
    const uint32_t fpstate = loadSubjectU32(context + kFpstatePointerOffset);
    if (fpstate == 0 || theFuse->validateSubjectRange(t, fpstate, kFpstateBytes, true, false))
        return;
    SubjectFaultEnding::endBySignal(SIGSEGV);
}

} // namespace

SubjectExecutionState Fuse::performSigreturn(ThreadContext* t)
{
    checkReturnFrame(t, 8, kSigframeBytes);
    // The frame lies 8 bytes below ESP, its sigcontext 8 bytes into it.
    checkReturnFpstate(t, subjectConventions->getStackPointer(t));
    lockSubjectRegions(t);
    const SubjectExecutionState state = subjectConventions->restoreFromSigframe(t);
    unlockSubjectRegions(t);
    subjectConventions->clearSyscallNumber(t);
    return state;
}

SubjectExecutionState Fuse::performRtSigreturn(ThreadContext* t)
{
    checkReturnFrame(t, 4, kRtSigframeBytes);
    // The frame lies 4 bytes below ESP, its sigcontext 164 bytes into it.
    checkReturnFpstate(t, subjectConventions->getStackPointer(t) + 160);
    const uint32_t frame = subjectConventions->getStackPointer(t) - 4;
    lockSubjectRegions(t);
    const alternateSignalStack::Record saved = {loadSubjectU32(frame + kUcStackOffset),
                                                loadSubjectU32(frame + kUcStackOffset + 4),
                                                loadSubjectU32(frame + kUcStackOffset + 8)};
    const SubjectExecutionState state = subjectConventions->restoreFromRtSigframe(t);
    unlockSubjectRegions(t);
    // The frame's uc_stack comes back as a sigaltstack call at the restored stack pointer
    // would set it (a refusal is dropped): this arms again a stack disarmed for the handler.
    alternateSignalStack::change(t, subjectConventions->getStackPointer(t), saved);
    subjectConventions->clearSyscallNumber(t);
    return state;
}
