// TEMPORARY: storage of the stand-in group-block state and switches.
#include "codeGenerator/common/CodeGenInterimServices.h"

namespace codeGenInterim {

GroupBlockState groupBlock;
bool INTER_BLOCK_REG_MAPPING = false;
uint32_t PROLOGUE_LOADS_POLICY = 0;

} // namespace codeGenInterim
