/*
 * Start values for switches that the dispatcher and the block-entry handlers read. All are
 * constant initialisers, so they stand before any constructor runs, and nothing here registers
 * them with the configuration.
 */
#include "runLoop/loop/RunLoopSwitches.h"

#include "translationDataManager/common/ManagerNeighbours.h"

bool GROUP_BLOCK = true;
int32_t GROUP_BLOCK_TRIGGER_POLICY = 2;
int32_t LOWER_TRANSLATION_THRESHOLD = 0;
int32_t DEAD_CODE_ELIMINATION_LEVEL = 2;
int32_t PARTIAL_DEAD_CODE_NCB = 1;
int32_t PARTIAL_DEAD_CODE_CJ = 1;
int32_t GROUP_BLOCKS_MAX_MEMBERS = 50;
int32_t SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS = 20;
bool SELF_CHECKING_CODE_ALLOWS_EB = false;
// Self-checking code in volatile partitions, and group blocks there.
bool VOLATILE_SELF_CHECKING_CODE_SW = true;
bool SELF_CHECKING_CODE_ALLOWS_GB = true;
