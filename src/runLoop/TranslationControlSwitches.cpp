// STAND-IN: the translation-control and run-mode groups with their static values, until the
// translation controller registers them. Weak, so that the owner's variables win.
#include "runLoop/TranslationControlSwitches.h"

#include "configuration/ConfigSwitch.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/RunLoopGlueStandIns.h"
#include "utility/Utility.h"

// The linker prefers an ordinary definition of the same name to a weak one, without a
// duplicate-symbol error. The initial value belongs to the definition that wins, so a replacement
// brings its own.
#define STAND_IN __attribute__((weak))

// Most values here hold only until setDefaultSwitchValues runs. EXECUTION_THRESHOLD, for example,
// goes from 1000 to 100 before any configuration is read.
STAND_IN bool COMPUTED_SUCCESSOR_SHORTCUTS = true;
STAND_IN bool NON_COMPUTED_SUCCESSOR_SHORTCUTS = true;
STAND_IN int32_t GROUP_BLOCKS_MAX_MEMBERS = -1;
// setTranslationControlValues does not write this one, unlike GROUP_BLOCKS_MAX_MEMBERS, which it
// sets to 50.
STAND_IN int32_t GROUP_BLOCKS_MAX_NO = -1;
STAND_IN int32_t DEAD_CODE_ELIMINATION_LEVEL = 2;
STAND_IN int32_t PARTIAL_DEAD_CODE_NCB = 1;
STAND_IN int32_t PARTIAL_DEAD_CODE_CJ = 1;
STAND_IN int32_t PROLOGUE_LOADS_POLICY = 1;
STAND_IN int32_t EXECUTION_THRESHOLD = 1000;
STAND_IN bool INTER_BLOCK_REG_MAPPING = true;
STAND_IN bool SELF_CHECKING_CODE_ALLOWS_EB = false;

STAND_IN bool ZVD_HINTS = false;
STAND_IN int32_t MEMORY_CONSISTENCY_MODE = 0;
// Start-up turns this on. It then allows a hint to raise the mode and makes a forked child leave
// affinity mode.
STAND_IN bool DYNAMIC_MEMORY_CONSISTENCY = false;
STAND_IN int32_t THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
STAND_IN bool ALLOW_EXCLUSIVE_MODE = false;
STAND_IN int32_t NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 100000000;
STAND_IN bool SYNC_ON_STACK_ACCESSES = true;

// It has no row in the tables below, so no setting names it directly.
STAND_IN uint32_t prologueLoadsWord = 0;

namespace {

// The setting's name is the variable's spelling, so renaming a variable also renames its setting.
// SWITCH(ZVD_HINTS, boolConfigSwitch, 0) gives {"ZVD_HINTS", &ZVD_HINTS,
// &ConfigHandler::boolConfigSwitch, 0}. The handler must fit the variable's type: bool or int32_t.
#define SWITCH(name, handler, flags) {#name, &name, &ConfigHandler::handler, flags}

// The null row marks the end, so new rows go before it. Some variables, such as TRIGGER_THRESHOLD,
// are defined elsewhere and only registered here.
ConfigSwitchRecord translationControlSwitches[] = {
    SWITCH(COMPUTED_SUCCESSOR_SHORTCUTS, boolConfigSwitch, 0),
    SWITCH(NON_COMPUTED_SUCCESSOR_SHORTCUTS, boolConfigSwitch, 0),
    SWITCH(GROUP_BLOCKS_MAX_MEMBERS, intConfigSwitch, 0),
    SWITCH(GROUP_BLOCKS_MAX_NO, intConfigSwitch, 0),
    SWITCH(DEAD_CODE_ELIMINATION_LEVEL, intConfigSwitch, 0),
    SWITCH(PARTIAL_DEAD_CODE_NCB, intConfigSwitch, 0),
    SWITCH(PARTIAL_DEAD_CODE_CJ, intConfigSwitch, 0),
    SWITCH(PROLOGUE_LOADS_POLICY, intConfigSwitch, 0),
    SWITCH(TRIGGER_THRESHOLD, intConfigSwitch, 0),
    SWITCH(EXECUTION_THRESHOLD, intConfigSwitch, 0),
    SWITCH(TRANSLATION_THRESHOLD, intConfigSwitch, 0),
    SWITCH(INTER_BLOCK_REG_MAPPING, boolConfigSwitch, 0),
    SWITCH(VOLATILE_SELF_CHECKING_CODE_SW, boolConfigSwitch, 0),
    SWITCH(SELF_CHECKING_CODE_ALLOWS_GB, boolConfigSwitch, 0),
    SWITCH(SELF_CHECKING_CODE_ALLOWS_EB, boolConfigSwitch, 0),
    {nullptr, nullptr, nullptr, 0},
};

// The two memory-consistency rows name the file and the environment as sources; the other rows
// pass 0.
ConfigSwitchRecord runModeSwitches[] = {
    SWITCH(FAST_EXIT, boolConfigSwitch, 0),
    SWITCH(INTERPRET_ONLY, boolConfigSwitch, 0),
    SWITCH(ZVD_HINTS, boolConfigSwitch, 0),
    SWITCH(MEMORY_CONSISTENCY_MODE, intConfigSwitch, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT),
    SWITCH(DYNAMIC_MEMORY_CONSISTENCY, boolConfigSwitch,
           CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT),
    SWITCH(THREADS_ALLOWED_IN_AFFINITY_MODE, intConfigSwitch, 0),
    SWITCH(ALLOW_EXCLUSIVE_MODE, boolConfigSwitch, 0),
    SWITCH(NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS, intConfigSwitch, 0),
    SWITCH(SYNC_ON_STACK_ACCESSES, boolConfigSwitch, 0),
    {nullptr, nullptr, nullptr, 0},
};

#undef SWITCH

// Both registrations are namespace-scope objects, so their constructors enter the tables during
// static initialisation, ahead of the configuration sequence.
ConfigSwitchGroupRegistration translationControlRegistration(translationControlSwitchGroup,
                                                             translationControlSwitches);
ConfigSwitchGroupRegistration runModeRegistration(runModeSwitchGroup, runModeSwitches);

} // namespace
