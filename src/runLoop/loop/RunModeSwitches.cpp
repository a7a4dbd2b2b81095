// The run-mode and interpretation groups, registered here and only here. The static values are
// the values the translator starts with.
#include "runLoop/loop/BlockCounts.h"
#include "runLoop/loop/TranslationControlSwitches.h"

#include "configuration/ConfigSwitch.h"
#include "configuration/VellocConfig.h"
#include "utility/Utility.h"

bool TEMPLATE_TRANSLATE = false;
int32_t INTERPRET_RANGE_START = 0;
int32_t INTERPRET_RANGE_END = 0;
int32_t TRANSLATE_RANGE_START = 0;
int32_t TRANSLATE_RANGE_END = 0;
bool ZVD_HINTS = true;

bool GATHER_PROFILING_DATA = true;

namespace {

#define BOOL_SWITCH(name, flags) {#name, &name, &ConfigHandler::boolConfigSwitch, flags}
#define INT_SWITCH(name, flags) {#name, &name, &ConfigHandler::intConfigSwitch, flags}

constexpr uint32_t kFileAndEnvironment = CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT;

// The memory-consistency modes that exist: 0 none to 4 barriers without identifiers.
const ConfigHandler::RangedIntConfigSwitchFunctor consistencyModeHandler(0, 4);

ConfigSwitchRecord runModeSwitches[] = {
    BOOL_SWITCH(FAST_EXIT, 0),
    BOOL_SWITCH(TEMPLATE_TRANSLATE, 0),
    BOOL_SWITCH(INTERPRET_ONLY, 0),
    INT_SWITCH(INTERPRET_RANGE_START, 0),
    INT_SWITCH(INTERPRET_RANGE_END, 0),
    INT_SWITCH(TRANSLATE_RANGE_START, 0),
    INT_SWITCH(TRANSLATE_RANGE_END, 0),
    BOOL_SWITCH(ZVD_HINTS, 0),
    {"MEMORY_CONSISTENCY_MODE", &MEMORY_CONSISTENCY_MODE, &consistencyModeHandler,
     kFileAndEnvironment},
    BOOL_SWITCH(DYNAMIC_MEMORY_CONSISTENCY, kFileAndEnvironment),
    INT_SWITCH(THREADS_ALLOWED_IN_AFFINITY_MODE, 0),
    BOOL_SWITCH(ALLOW_EXCLUSIVE_MODE, 0),
    INT_SWITCH(NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS, 0),
    BOOL_SWITCH(SYNC_ON_STACK_ACCESSES, 0),
    {nullptr, nullptr, nullptr, 0},
};

// Switches of this translator's own beside the run-mode group's: the end-to-end tests turn the
// block counts on from the tested build's configuration file.
ConfigSwitchRecord runModeOwnSwitches[] = {
    BOOL_SWITCH(LOG_BLOCK_COUNTS, kFileAndEnvironment),
    {nullptr, nullptr, nullptr, 0},
};

ConfigSwitchRecord interpretationSwitches[] = {
    BOOL_SWITCH(GATHER_PROFILING_DATA, 0),
    BOOL_SWITCH(X86_INTERPRETER_TURBO, 0),
    {nullptr, nullptr, nullptr, 0},
};

#undef BOOL_SWITCH
#undef INT_SWITCH

ConfigSwitchGroupRegistration runModeRegistration(runModeSwitchGroup, runModeSwitches,
                                                  runModeOwnSwitches);
ConfigSwitchGroupRegistration interpretationRegistration(interpretationSwitchGroup,
                                                         interpretationSwitches);

} // namespace
