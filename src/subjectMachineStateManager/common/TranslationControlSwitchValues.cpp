// The variables of the translation-control and run-mode switches read below the run loop, with
// their static values.
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

int32_t TRIGGER_THRESHOLD = 4500;
bool RUNLOOPSW = false;
int32_t GROUP_BLOCKS_MAX_NO = -1;
bool TRACE_BLOCKS = false;
bool BYTESWAP_CODE_MOTION = false;
bool INTER_BLOCK_REG_MAPPING = false;
bool COMPUTED_SUCCESSOR_SHORTCUTS = false;
bool NON_COMPUTED_SUCCESSOR_SHORTCUTS = false;
bool VOLATILE_SELF_CHECKING_CODE_SW = true;
bool SELF_CHECKING_CODE_ALLOWS_GB = true;
// Barriers stay on stack accesses until start-up settles the run mode.
bool SYNC_ON_STACK_ACCESSES = true;
int32_t MEMORY_CONSISTENCY_MODE = 0;
bool DYNAMIC_MEMORY_CONSISTENCY = true;
int32_t THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
bool ALLOW_EXCLUSIVE_MODE = true;
int32_t NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 1000;

uint32_t prologueLoadsWord = 0;
