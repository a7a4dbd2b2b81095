#include "runLoop/loop/RunLoopSwitches.h"

bool GROUP_BLOCK = true;
int32_t GROUP_BLOCK_TRIGGER_POLICY = 2;
int32_t LOWER_TRANSLATION_THRESHOLD = 0;
