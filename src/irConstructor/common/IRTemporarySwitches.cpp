// TEMPORARY: start-up values of other subsystems' switches that the IR reads.
#include "irConstructor/common/IRTemporarySwitches.h"

namespace irTemporarySwitches {
bool SYNC_ON_STACK_ACCESSES = true;
bool BYTESWAP_CODE_MOTION = false;
bool TRACE_BLOCKS = false;
int GROUP_BLOCKS_MAX_NO = -1;
uint32_t MEMORY_CONSISTENCY_MODE = 0;
} // namespace irTemporarySwitches
