// TEMPORARY: two translation-control switches which their owner has not registered yet. Kept in
// a namespace of their own so that they cannot collide with the real ones.
#ifndef HELIART_CODEGENERATOR_COMMON_CODEGENINTERIMSERVICES_H
#define HELIART_CODEGENERATOR_COMMON_CODEGENINTERIMSERVICES_H

#include "codeGenerator/common/GroupBlockCodeState.h"

#include <stdint.h>

namespace codeGenInterim {

// Switches of the translation-control group, which the translation controller registers
// (source flags 0); until it does, these hold their values after start-up.
extern bool INTER_BLOCK_REG_MAPPING;    // off
extern uint32_t PROLOGUE_LOADS_POLICY;  // 0
extern bool COMPUTED_SUCCESSOR_SHORTCUTS; // off

} // namespace codeGenInterim

#endif
