// TEMPORARY: switches and process-wide words of other subsystems that the IR reads.
// Declared here, unregistered, with their start-up values, until their owners provide them.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRTEMPORARYSWITCHES_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRTEMPORARYSWITCHES_H

#include <cstdint>

namespace irTemporarySwitches {
extern bool SYNC_ON_STACK_ACCESSES;          // on: barriers for stack accesses too
extern bool BYTESWAP_CODE_MOTION;            // off: register-copy motion in group blocks
extern bool TRACE_BLOCKS;                    // off: exits of traced blocks get flag 51
extern int GROUP_BLOCKS_MAX_NO;              // -1: group-block budget, unlimited
extern uint32_t MEMORY_CONSISTENCY_MODE;     // 0: none
} // namespace irTemporarySwitches

#endif
