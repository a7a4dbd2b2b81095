// The translation-control group, registered here and only here. The static values are the
// values the translator starts with.
#include "runLoop/loop/TranslationControlSwitches.h"

#include "codeGenerator/common/CodeGenInterimServices.h"
#include "configuration/ConfigSwitch.h"
#include "configuration/VellocConfig.h"
#include "irConstructor/common/IRTemporarySwitches.h"

// A reference, not a copy: the variable belongs to the code generator, and a value set through
// this name or through the table below is the one it reads. The other references in this list work
// the same way.
bool& COMPUTED_SUCCESSOR_SHORTCUTS = codeGenInterim::COMPUTED_SUCCESSOR_SHORTCUTS;
bool NON_COMPUTED_SUCCESSOR_SHORTCUTS = false;
int32_t GROUP_BLOCKS_MAX_MEMBERS = 50;
int& GROUP_BLOCKS_MAX_NO = irTemporarySwitches::GROUP_BLOCKS_MAX_NO;
int32_t DEAD_CODE_ELIMINATION_LEVEL = 2;
int32_t PARTIAL_DEAD_CODE_NCB = 1;
int32_t PARTIAL_DEAD_CODE_CJ = 1;
int32_t PROLOGUE_LOADS_POLICY = 0;
bool& TRACE_BLOCKS = irTemporarySwitches::TRACE_BLOCKS;
int32_t MIN_EXECCOUNT_BLOCKTRACE = 10;
bool RUNLOOPSW = false;
bool GROUP_BLOCK = true;
int32_t MAX_GB_CJ_EPILOGUES = 4096;
bool COLD_SYNC_IN_EPILOGUES = false;
// TRANSLATION_THRESHOLD is registered below with these but has no definition here, so its start
// value has to be changed where the variable lives.
int32_t TRIGGER_THRESHOLD = 4500;
int32_t EXECUTION_THRESHOLD = 100;
bool REGCOPY_CODE_MOTION = false;
bool& BYTESWAP_CODE_MOTION = irTemporarySwitches::BYTESWAP_CODE_MOTION;
int32_t MAX_BYTESWAP_CODE_MOTION = 0;
int32_t GROUP_BLOCK_AGGREGATION_POLICY = 2;
int32_t GROUP_BLOCK_TRIGGER_POLICY = 2;
bool SET_REGISTER_MAP = false;
bool& INTER_BLOCK_REG_MAPPING = codeGenInterim::INTER_BLOCK_REG_MAPPING;
bool PARTIAL_REG_MAP_COPY = false;
// With TRACE_BLOCKS on, a threshold of 0 is met by every count that is not negative.
int32_t LOWER_TRANSLATION_THRESHOLD = 0;
bool VOLATILE_SELF_CHECKING_CODE_SW = true;
int32_t SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS = 20;
bool SELF_CHECKING_CODE_ALLOWS_GB = true;
bool SELF_CHECKING_CODE_ALLOWS_EB = false;

// This word is separate storage from the int32_t PROLOGUE_LOADS_POLICY above, which is the one the
// table registers. Writing either leaves the other as it was.
uint32_t& prologueLoadsWord = codeGenInterim::PROLOGUE_LOADS_POLICY;

namespace {

// The variable's name becomes the registered text, so renaming a variable also renames its switch.
// For a reference, &name gives the address of the variable it refers to. Choose the macro by the
// variable's type, since it also picks the handler for the value.
#define BOOL_SWITCH(name) {#name, &name, &ConfigHandler::boolConfigSwitch, 0}
#define INT_SWITCH(name) {#name, &name, &ConfigHandler::intConfigSwitch, 0}

// Neither the configuration file nor the environment may set any of them.
ConfigSwitchRecord translationControlSwitches[] = {
    BOOL_SWITCH(COMPUTED_SUCCESSOR_SHORTCUTS),
    BOOL_SWITCH(NON_COMPUTED_SUCCESSOR_SHORTCUTS),
    INT_SWITCH(GROUP_BLOCKS_MAX_MEMBERS),
    INT_SWITCH(GROUP_BLOCKS_MAX_NO),
    INT_SWITCH(DEAD_CODE_ELIMINATION_LEVEL),
    INT_SWITCH(PARTIAL_DEAD_CODE_NCB),
    INT_SWITCH(PARTIAL_DEAD_CODE_CJ),
    INT_SWITCH(PROLOGUE_LOADS_POLICY),
    BOOL_SWITCH(TRACE_BLOCKS),
    INT_SWITCH(MIN_EXECCOUNT_BLOCKTRACE),
    BOOL_SWITCH(RUNLOOPSW),
    BOOL_SWITCH(GROUP_BLOCK),
    INT_SWITCH(MAX_GB_CJ_EPILOGUES),
    BOOL_SWITCH(COLD_SYNC_IN_EPILOGUES),
    INT_SWITCH(TRIGGER_THRESHOLD),
    INT_SWITCH(EXECUTION_THRESHOLD),
    INT_SWITCH(TRANSLATION_THRESHOLD),
    BOOL_SWITCH(REGCOPY_CODE_MOTION),
    BOOL_SWITCH(BYTESWAP_CODE_MOTION),
    INT_SWITCH(MAX_BYTESWAP_CODE_MOTION),
    INT_SWITCH(GROUP_BLOCK_AGGREGATION_POLICY),
    INT_SWITCH(GROUP_BLOCK_TRIGGER_POLICY),
    BOOL_SWITCH(SET_REGISTER_MAP),
    BOOL_SWITCH(INTER_BLOCK_REG_MAPPING),
    BOOL_SWITCH(PARTIAL_REG_MAP_COPY),
    INT_SWITCH(LOWER_TRANSLATION_THRESHOLD),
    BOOL_SWITCH(VOLATILE_SELF_CHECKING_CODE_SW),
    INT_SWITCH(SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS),
    BOOL_SWITCH(SELF_CHECKING_CODE_ALLOWS_GB),
    BOOL_SWITCH(SELF_CHECKING_CODE_ALLOWS_EB),
    {nullptr, nullptr, nullptr, 0},
};

#undef BOOL_SWITCH
#undef INT_SWITCH

// The constructor call makes the group known during static initialisation, with no call needed
// from elsewhere. Initialisation within a file runs from top to bottom, so this object has to stay
// below the table and the references whose addresses the table holds.
ConfigSwitchGroupRegistration registration(translationControlSwitchGroup,
                                           translationControlSwitches);

} // namespace
