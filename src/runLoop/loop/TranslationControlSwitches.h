// The switches of translation control and of the run mode: their variables, registered with the
// configuration by this library (TranslationControlSwitches.cpp, RunModeSwitches.cpp). Where a
// lower floor reads the switch, its variable lives there (TranslationControlSwitchValues.h) and is
// registered here all the same.
#ifndef HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROLSWITCHES_H
#define HELIART_RUNLOOP_LOOP_TRANSLATIONCONTROLSWITCHES_H

#include "interpreter/common/InterpreterSwitches.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

#include <stdint.h>

// Translation control.
extern int32_t GROUP_BLOCKS_MAX_MEMBERS;
extern int32_t DEAD_CODE_ELIMINATION_LEVEL;
extern int32_t PARTIAL_DEAD_CODE_NCB;
extern int32_t PARTIAL_DEAD_CODE_CJ;
extern int32_t PROLOGUE_LOADS_POLICY;
extern int32_t MIN_EXECCOUNT_BLOCKTRACE;
// Group blocks on or off.
extern bool GROUP_BLOCK;
extern int32_t MAX_GB_CJ_EPILOGUES;
extern bool COLD_SYNC_IN_EPILOGUES;
extern int32_t EXECUTION_THRESHOLD;
extern bool REGCOPY_CODE_MOTION;
extern int32_t MAX_BYTESWAP_CODE_MOTION;
extern int32_t GROUP_BLOCK_AGGREGATION_POLICY;
// 0: a run-out block goes to group gathering unless it heads a group; otherwise unless it is a
// member of one.
extern int32_t GROUP_BLOCK_TRIGGER_POLICY;
extern bool SET_REGISTER_MAP;
extern bool PARTIAL_REG_MAP_COPY;
// With TRACE_BLOCKS on, a count at or above this translates early.
extern int32_t LOWER_TRANSLATION_THRESHOLD;
extern int32_t SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS;
extern bool SELF_CHECKING_CODE_ALLOWS_EB;

// Run mode (FAST_EXIT's variable lives with the process utilities).
extern bool TEMPLATE_TRANSLATE;
extern int32_t INTERPRET_RANGE_START;
extern int32_t INTERPRET_RANGE_END;
extern int32_t TRANSLATE_RANGE_START;
extern int32_t TRANSLATE_RANGE_END;
extern bool ZVD_HINTS;
extern int32_t MEMORY_CONSISTENCY_MODE;
extern bool DYNAMIC_MEMORY_CONSISTENCY;
extern int32_t THREADS_ALLOWED_IN_AFFINITY_MODE;
extern bool ALLOW_EXCLUSIVE_MODE;
extern int32_t NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS;

// Interpretation (X86_INTERPRETER_TURBO's variable lives with the interpreter).
extern bool GATHER_PROFILING_DATA;

#endif
