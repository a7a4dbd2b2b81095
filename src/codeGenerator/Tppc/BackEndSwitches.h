// Switches of the back end and code generator, registered in the code generator's group.
#ifndef HELIART_CODEGENERATOR_TPPC_BACKENDSWITCHES_H
#define HELIART_CODEGENERATOR_TPPC_BACKENDSWITCHES_H

#include "configuration/ConfigSwitch.h"

#include <stdint.h>

extern uint32_t BE_FLOATING_POINT_GENERATOR;
extern bool BE_TALLIS5_PROCESSOR;
extern bool PRECISE_MODE;
extern bool DYNAMIC_PRECISE_EXCEPTIONS;
extern bool GB_IN_ORDER_GENERATE;
extern bool FULL_BLOWN_BB_GENERATION;
extern bool AGGRESSIVE_REG_REUSE;
extern uint32_t SPILL_POLICY;
extern bool GENERATE_FULL_IMMEDIATES;
extern bool IR_MODIFIER_GB;
extern bool IR_MODIFIER_BB;
extern bool PE_CODE_REDUCTION;
extern uint32_t MAX_HARDCODED_COMPUTED_SUCCESSORS;
extern bool REGISTER_ALLOC_DEBUG;
// Group members keep x87 registers of double precision in floating registers between them.
extern bool X87_GROUP_REGISTERS;
// Group members that loop on themselves hold the displacements they add most often in
// registers of their own, set before the loop head.
extern bool GROUP_HELD_VALUES;

// The two record arrays of the group (null-terminated).
extern ConfigSwitchRecord backEndSwitchRecords[];
extern ConfigSwitchRecord codeGenerationSwitchRecords[];

#endif
