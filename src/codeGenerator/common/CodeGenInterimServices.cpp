// TEMPORARY: storage of the stand-in switches.
#include "codeGenerator/common/CodeGenInterimServices.h"

namespace codeGenInterim {

bool INTER_BLOCK_REG_MAPPING = false;
uint32_t PROLOGUE_LOADS_POLICY = 0;
bool COMPUTED_SUCCESSOR_SHORTCUTS = false;

} // namespace codeGenInterim
