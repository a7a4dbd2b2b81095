// sigreturn and rt_sigreturn: the interrupted state read back from the frame a handler returns
// through.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/Slinux/X87RegisterImage.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "platform/HostRounding.h"
#include "subjectMachineStateManager/common/HostPendingSignals.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <initializer_list>
#include <string.h>

namespace {

struct FrameLayout {
    uint32_t espOffset;   // the frame lies this far below ESP at the return
    uint32_t context;     // sigcontext
    uint32_t maskLow;     // signals 1-32
    uint32_t maskHigh;    // signals 33-64
};

constexpr FrameLayout kSigframe = {8, 8, 88, 720};
constexpr FrameLayout kRtSigframe = {4, 164, 252, 256};

// The sigcontext's fpstate pointer.
constexpr uint32_t kFpstatePointerOffset = 76;
constexpr uint32_t kInitialControlWord = 0x37f;
constexpr uint16_t kAllEmptyTags = 0xffff;

// A null fpstate pointer asks for the x87 as a new process has it, as the kernel clears it.
void clearX87(ThreadContext* t, SubjectExecutionState* state)
{
    storeRegisterSlot(t->registerBlock, REG_FPCW, kInitialControlWord);
    storeRegisterSlot(t->registerBlock, REG_FPRM, 0);
    for (RegisterID slot : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPDE})
        storeRegisterSlot(t->registerBlock, slot, 0);
    x87flags::clearHostFlags();
    setHostRoundingFromX87(0);
    subjectConventions->setX87StatusWord(t, state, 0);
    SubjectConventions::applyPrecisionBit(&state->stateWord, kAllEmptyTags);
    X87Value image[8];
    memset(image, 0, sizeof image);
    subjectConventions->putX87Registers(t, state, kAllEmptyTags, 0, image);
}

SubjectExecutionState restoreFrom(ThreadContext* t, const FrameLayout& layout)
{
    const uint32_t frame = subjectConventions->getStackPointer(t) - layout.espOffset;
    if (preciseExceptionsEnabled) {
        const uint64_t mask = uint64_t(loadSubjectU32(frame + layout.maskLow)) |
                              uint64_t(loadSubjectU32(frame + layout.maskHigh)) << 32;
        sigset_t restored;
        sigemptyset(&restored);
        memcpy(&restored, &mask, sizeof mask);
        sigdelset(&restored, SIGKILL);
        sigdelset(&restored, SIGSTOP);
        // What the host holds of the signals the handler's mask kept out joins what the
        // translator holds, so that the thread's own are taken first (as sigprocmask does).
        HostPendingSignals::absorbOpened(t, &t->subjectSignalMask, &restored);
        t->subjectSignalMask = restored;
    }
    // The flags come back into their slots: the lazy record starts rectified (all zero).
    SubjectExecutionState state(SubjectMachineStateManagerConfig::initialPrecisionStateBits(), 0);
    // The x87 state comes from where the sigcontext says (the frame's own copy unless the
    // handler moved it); sigreturn has made sure the process can read it.
    const uint32_t fpstate = loadSubjectU32(frame + layout.context + kFpstatePointerOffset);
    Fuse::restoreSigcontextFromFrame(t, &state, frame + layout.context);
    if (fpstate == 0)
        clearX87(t, &state);
    else
        Fuse::restoreFPStateFromFrame(t, &state, fpstate);
    return state;
}

} // namespace

SubjectExecutionState SubjectConventions::restoreFromSigframe(ThreadContext* t)
{
    return restoreFrom(t, kSigframe);
}

SubjectExecutionState SubjectConventions::restoreFromRtSigframe(ThreadContext* t)
{
    return restoreFrom(t, kRtSigframe);
}
