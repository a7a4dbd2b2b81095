// STAND-IN: how many of the CPU load monitor's notices arrived; the stand-ins of
// postConsistencyReviewRequest and postAffinityWithdrawalRequest only count them.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_CONSISTENCYNOTICECOUNTS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_CONSISTENCYNOTICECOUNTS_H

namespace standin {
extern unsigned consistencyReviewRequests;
extern unsigned affinityWithdrawalRequests;
}  // namespace standin

#endif
