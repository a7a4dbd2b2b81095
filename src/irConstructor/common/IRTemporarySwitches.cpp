// TEMPORARY: start-up values of other subsystems' switches that the IR reads.
#include "irConstructor/common/IRTemporarySwitches.h"

namespace irTemporarySwitches {
bool SYNC_ON_STACK_ACCESSES = true;
bool BYTESWAP_CODE_MOTION = false;
bool TRACE_BLOCKS = false;
bool IR_MODIFIER_BB = true;
bool IR_MODIFIER_GB = true;
bool OPTIMISE_ADDRESS_CROPPING = true;
bool LOAD_STORE_ALIASING = true;
bool LOAD_STORE_COMPLEX_ALIASING = false;
bool LOAD_STORE_ALIASING_LAL = true;
bool LOAD_STORE_ALIASING_LAS = true;
bool LOAD_STORE_ALIASING_SAL = false;
bool LOAD_STORE_ALIASING_SAS = true;
int LOAD_STORE_ALIASING_MAX_SHIFTS = 2;
bool MC_PLANT_SHARED_ONLY_ACCESSES = false;
bool MC_DEFAULT_TO_BASE_SELECTORS = false;
bool PE_CODE_REDUCTION = false;
bool BE_TALLIS5_PROCESSOR = false;
int GROUP_BLOCKS_MAX_NO = 50;
uint32_t MEMORY_CONSISTENCY_MODE = 0;
} // namespace irTemporarySwitches
