// TEMPORARY: switches and process-wide words of other subsystems that the IR reads.
// Declared here, unregistered, with their start-up values, until their owners provide them.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRTEMPORARYSWITCHES_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRTEMPORARYSWITCHES_H

#include <cstdint>

namespace irTemporarySwitches {
extern bool SYNC_ON_STACK_ACCESSES;          // on: barriers for stack accesses too
extern bool BYTESWAP_CODE_MOTION;            // off: register-copy motion in group blocks
extern bool TRACE_BLOCKS;                    // off: exits of traced blocks get flag 51
extern bool IR_MODIFIER_BB;                  // on
extern bool IR_MODIFIER_GB;                  // on
extern bool OPTIMISE_ADDRESS_CROPPING;       // on
extern bool LOAD_STORE_ALIASING;             // on
extern bool LOAD_STORE_COMPLEX_ALIASING;     // off
extern bool LOAD_STORE_ALIASING_LAL;         // on
extern bool LOAD_STORE_ALIASING_LAS;         // on
extern bool LOAD_STORE_ALIASING_SAL;         // off
extern bool LOAD_STORE_ALIASING_SAS;         // on
extern int LOAD_STORE_ALIASING_MAX_SHIFTS;   // 2
extern bool MC_PLANT_SHARED_ONLY_ACCESSES;   // off
extern bool MC_DEFAULT_TO_BASE_SELECTORS;    // off
extern bool PE_CODE_REDUCTION;               // off
extern bool BE_TALLIS5_PROCESSOR;            // off: parity through shifts and xors
extern int GROUP_BLOCKS_MAX_NO;              // 50: group-block budget
extern uint32_t MEMORY_CONSISTENCY_MODE;     // 0: none
} // namespace irTemporarySwitches

#endif
