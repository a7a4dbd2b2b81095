// sigreturn and rt_sigreturn: the interrupted state read back from the frame a handler returns
// through.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"

#include <string.h>

namespace {

struct FrameLayout {
    uint32_t espOffset;   // the frame lies this far below ESP at the return
    uint32_t context;     // sigcontext
    uint32_t fpstate;
    uint32_t maskLow;     // signals 1-32
    uint32_t maskHigh;    // signals 33-64
};

constexpr FrameLayout kSigframe = {8, 8, 96, 88, 720};
constexpr FrameLayout kRtSigframe = {4, 164, 260, 252, 256};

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
        t->subjectSignalMask = restored;
    }
    // The flags come back into their slots: the lazy record starts rectified (all zero).
    SubjectExecutionState state(SubjectMachineStateManagerConfig::initialPrecisionStateBits(), 0);
    Fuse::restoreSigcontextFromFrame(t, &state, frame + layout.context);
    Fuse::restoreFPStateFromFrame(t, &state, frame + layout.fpstate);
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
