// The switches of translation control and the run mode that start-up writes: their variables
// and the translation-control and run-mode groups (the interpreter's own switches among them).
// STAND-IN until the translation controller registers its own groups; every variable here is
// defined weak so that the controller's replace it.
#ifndef HELIART_RUNLOOP_TRANSLATIONCONTROLSWITCHES_H
#define HELIART_RUNLOOP_TRANSLATIONCONTROLSWITCHES_H

#include "interpreter/common/InterpreterSwitches.h"

#include <stdint.h>

// Translation control.
extern bool COMPUTED_SUCCESSOR_SHORTCUTS;
extern bool NON_COMPUTED_SUCCESSOR_SHORTCUTS;
extern int32_t GROUP_BLOCKS_MAX_MEMBERS;
extern int32_t GROUP_BLOCKS_MAX_NO;
extern int32_t DEAD_CODE_ELIMINATION_LEVEL;
extern int32_t PARTIAL_DEAD_CODE_NCB;
extern int32_t PARTIAL_DEAD_CODE_CJ;
extern int32_t PROLOGUE_LOADS_POLICY;
extern int32_t TRIGGER_THRESHOLD;
extern int32_t EXECUTION_THRESHOLD;
extern bool INTER_BLOCK_REG_MAPPING;
extern bool VOLATILE_SELF_CHECKING_CODE_SW;
extern bool SELF_CHECKING_CODE_ALLOWS_GB;
extern bool SELF_CHECKING_CODE_ALLOWS_EB;

// Run mode (FAST_EXIT's variable lives with the process utilities).
extern bool ZVD_HINTS;
extern int32_t MEMORY_CONSISTENCY_MODE;
extern bool DYNAMIC_MEMORY_CONSISTENCY;
extern int32_t THREADS_ALLOWED_IN_AFFINITY_MODE;
extern bool ALLOW_EXCLUSIVE_MODE;
extern int32_t NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS;
extern bool SYNC_ON_STACK_ACCESSES;

// The prologue-loads word that the code generator reads (a copy of PROLOGUE_LOADS_POLICY).
extern uint32_t prologueLoadsWord;

#endif
