// The process-wide memory-consistency modes of a multi-threaded subject:
//   0 none: threads run freely;
//   1 exclusive execution: only the token's owner runs subject code, every thread on one CPU;
//   2 one CPU: every thread bound to the CPU the daemon chose;
//   3 shared pages: each thread reaches subject memory through its own window (its access
//     identifier), a page lives in one window at a time and moves on a fault;
//   4 shared pages given up: everything back in window 0; final.
// Reviews only move the mode upwards; only a forked child drops back to 0.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_MEMORYCONSISTENCY_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_MEMORYCONSISTENCY_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stdint.h>

class ThreadContext;

// The mode word (0 to 4), read by generated-code planning and the system-call layer.
extern uint32_t memoryConsistencyMode;
// True when every subject address is also the host address of its data (every mode but 3).
extern uint8_t directSubjectAccess;
// True when the mode is not 0; the subject-memory copy routines read it.
extern uint8_t memoryConsistencyActive;

// Permission flags, cleared when a mode can no longer be used (tracing, shared memory, more
// threads than identifiers).
void disallowExclusiveMode();
void disallowAffinityMode();
void disallowSyncSharedPagesMode();
bool exclusiveModeAllowed();
bool affinityModeAllowed();
bool syncSharedPagesModeAllowed();

// Start-up, after the program is loaded, with the main thread.
void initialiseMemoryConsistency(ThreadContext* t, uint32_t mode);
// 1 when the mode is now at least `mode`, 0 on failure (a warning; the old mode stays).
int switchMemoryConsistencyMode(ThreadContext* t, int mode);
// Moves the mode upwards when the current one no longer fits (DYNAMIC_MEMORY_CONSISTENCY on).
void reviewMemoryConsistencyMode(ThreadContext* t);
bool isMemoryConsistencyModeUnsuitable(uint32_t mode);
// One sample of the active threads: true when modes 1 and 2 no longer fit.
bool tooManyActiveThreads();
// Counts one generated-code fault: true when NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS of them
// came within 10 seconds.
bool faultRateExceedsLimit();

// The exclusive-execution token of mode 1 (ExclusiveExecutionToken.h has the details).
void acquireExclusiveExecution(ThreadContext* t);
void releaseExclusiveExecution(ThreadContext* t, bool forced);
void forceReleaseExclusiveExecution(ThreadContext* t);
// Before subject code runs: in mode 1 the thread takes the token; in every mode it counts as
// running subject code afterwards.
void checkExclusiveExecution(ThreadContext* t, SubjectExecutionState state);

// CPU binding of modes 1 and 2.
void checkAffinityMask(ThreadContext* t);
void leaveAffinityModeInChild();
void restoreOriginalAffinity(ThreadContext* t);
void reapplyCurrentAffinity(ThreadContext* t);
uint32_t getMemoryConsistencyHint();

// What the statistics at exit report: switches that changed the mode, generated-code faults
// counted for the fault rate, and blocks translated again in their memory-consistent form (the
// retranslation entries note each).
uint32_t memoryConsistencySwitchCount();
uint32_t generatedCodeFaultCount();
uint32_t memoryConsistentRetranslationCount();
void noteMemoryConsistentRetranslation();

// The daemon's load-monitor notices (its listener thread only sets a flag and prods the main
// subject thread) and their service on the thread that takes the interrupt signal.
void postConsistencyReviewRequest();
void postAffinityWithdrawalRequest();
void serviceConsistencyReviewRequest(ThreadContext* t);
void serviceAffinityWithdrawalRequest(ThreadContext* t);
bool consistencyReviewRequested();
bool affinityWithdrawalRequested();

// What the modes need of higher floors, filled as the program starts; a null entry does nothing
// (and a null CPU source answers no CPU).
struct MemoryConsistencyHooks {
    // The daemon's CPU for modes 1 and 2 with a load watch; negative when there is none.
    int (*getCpuAndWatch)(ThreadContext* t);
    void (*endCpuLoadWatch)();
    // Every volatile partition's dirty range protected again.
    void (*reprotectVolatilePartitions)(ThreadContext* t);
    // Every subject region into window `window` (its top end for a region growing downwards).
    void (*moveAllRegionsToWindow)(uint32_t window);
    // The region holding `address` into window `window`; false when no region holds it.
    bool (*moveRegionToWindow)(uint32_t address, uint32_t window);
    // Every translation thrown away; code is made again under the new mode.
    void (*destroyAllPartitions)(ThreadContext* t);
    // The code manager and the interpreter take note of the mode word.
    void (*refreshMemoryConsistentCode)();
    void (*clearInterpreterModeState)();
    // Translations select memory-consistent code for shared pages.
    void (*selectSharedPageCode)();
};
extern MemoryConsistencyHooks memoryConsistencyHooks;

#endif
