// Translation-control switches that the dispatcher and the block-entry handlers read.
#ifndef HELIART_RUNLOOP_LOOP_RUNLOOPSWITCHES_H
#define HELIART_RUNLOOP_LOOP_RUNLOOPSWITCHES_H

#include <stdint.h>

// Group blocks on or off.
extern bool GROUP_BLOCK;
// 0: a run-out block goes to group gathering unless it heads a group; otherwise unless it is a
// member of one.
extern int32_t GROUP_BLOCK_TRIGGER_POLICY;
// With TRACE_BLOCKS on, a count at or above this translates early.
extern int32_t LOWER_TRANSLATION_THRESHOLD;

// Translation-control values that the settings of each translation start from.
extern int32_t DEAD_CODE_ELIMINATION_LEVEL;
extern int32_t PARTIAL_DEAD_CODE_NCB;
extern int32_t PARTIAL_DEAD_CODE_CJ;
extern int32_t GROUP_BLOCKS_MAX_MEMBERS;
extern int32_t SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS;
extern bool SELF_CHECKING_CODE_ALLOWS_EB;

#endif
