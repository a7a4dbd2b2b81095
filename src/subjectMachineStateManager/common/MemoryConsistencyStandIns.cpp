// STAND-IN bodies of the memory-consistency interface (declared in StandIns.h): the process
// stays in mode 0, where threads run freely, so reviews, checks and requests change nothing.
#include "subjectMachineStateManager/common/ConsistencyNoticeCounts.h"
#include "subjectMachineStateManager/common/StandIns.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#define STAND_IN __attribute__((weak))

STAND_IN void disallowExclusiveMode() {}

STAND_IN void disallowAffinityMode() {}

STAND_IN void reviewMemoryConsistencyMode(ThreadContext*) {}

STAND_IN bool faultRateExceedsLimit() { return false; }

// Every mode leaves the thread counted as running subject code once the check is passed.
STAND_IN void checkExclusiveExecution(ThreadContext* t, SubjectExecutionState)
{
    if (t != nullptr)
        t->outsideTranslatedCode = 0;
}

STAND_IN void checkAffinityMask(ThreadContext*) {}

STAND_IN void leaveAffinityModeInChild() {}

// No mode pins threads yet, so there is no mask to leave or take again.
STAND_IN void restoreOriginalAffinity(ThreadContext*) {}

STAND_IN void reapplyCurrentAffinity(ThreadContext*) {}

STAND_IN uint32_t getMemoryConsistencyHint() { return 0; }

// STAND-IN: the notices are counted until the review and the affinity withdrawal exist.
namespace standin {
unsigned consistencyReviewRequests = 0;
unsigned affinityWithdrawalRequests = 0;
}  // namespace standin

STAND_IN void postConsistencyReviewRequest() { __atomic_add_fetch(&standin::consistencyReviewRequests, 1, __ATOMIC_RELAXED); }

STAND_IN void postAffinityWithdrawalRequest() { __atomic_add_fetch(&standin::affinityWithdrawalRequests, 1, __ATOMIC_RELAXED); }

STAND_IN void serviceConsistencyReviewRequest(ThreadContext*) {}

STAND_IN void serviceAffinityWithdrawalRequest(ThreadContext*) {}
