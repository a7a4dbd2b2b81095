// The switches of translation control and of the run mode that code below the run loop reads:
// their variables live here, with the values the translator starts from, so that the front end,
// the IR, the code generator and the block records read the very word that the controller
// registers with the configuration (TranslationControlSwitches.cpp, RunModeSwitches.cpp).
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_TRANSLATIONCONTROLSWITCHVALUES_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_TRANSLATIONCONTROLSWITCHVALUES_H

#include <stdint.h>

// Start value of a translated block's countdown.
extern int32_t TRIGGER_THRESHOLD;
// On: the run loop, not generated code, keeps the trigger word, in host order.
extern bool RUNLOOPSW;
// Budget of group blocks: -1 unlimited, 0 none.
extern int32_t GROUP_BLOCKS_MAX_NO;
// Traced blocks: their exits carry the tracing flag and they translate earlier.
extern bool TRACE_BLOCKS;
// Register-copy motion in group blocks.
extern bool BYTESWAP_CODE_MOTION;
// Group members pass register values in host registers from one member to the next.
extern bool INTER_BLOCK_REG_MAPPING;
// Computed successors compare against the short-cut list instead of the hard-coded count.
extern bool COMPUTED_SUCCESSOR_SHORTCUTS;
// Group members' exits to translated blocks jump through short-cut cells.
extern bool NON_COMPUTED_SUCCESSOR_SHORTCUTS;
// Volatile partitions get self-checking code; group blocks are allowed in them.
extern bool VOLATILE_SELF_CHECKING_CODE_SW;
extern bool SELF_CHECKING_CODE_ALLOWS_GB;
// Run mode: barriers on stack accesses as on any other access.
extern bool SYNC_ON_STACK_ACCESSES;
// Memory consistency: the start-up mode, whether reviews may change it, the most active threads
// modes 1 and 2 keep, which of modes 1 and 2 binds CPUs, and the faults between rate checks.
extern int32_t MEMORY_CONSISTENCY_MODE;
extern bool DYNAMIC_MEMORY_CONSISTENCY;
extern int32_t THREADS_ALLOWED_IN_AFFINITY_MODE;
extern bool ALLOW_EXCLUSIVE_MODE;
extern int32_t NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS;

// The prologue-loads word: a copy of PROLOGUE_LOADS_POLICY taken when the main thread's context
// is made; the register maps at block entry read it.
extern uint32_t prologueLoadsWord;

#endif
