// The translation-data switch variables and their registration; none may come from the
// configuration file or the environment.
#include "translationDataManager/common/TranslationDataSwitches.h"

#include "configuration/ConfigSwitch.h"
#include "translationDataManager/common/BlockLinkTable.h"

// Gives the switches their start values and lists them in a null-terminated table that pairs a
// name with the variable's address and a handler for its type. A registration object, constructed
// at program start, ties that table to translationDataSwitchGroup. Switches with a restricted
// value or a default path use handler objects made here, the rest use shared ones from
// ConfigHandler. Those objects stand above the registration because objects in one source file are
// constructed in order of definition.
static const char kDefaultPtcStoragePath[] = "/tmp/heliart-daemon_sbc";

bool BOUNDED_TARGET_CODE_STORE = true;
int32_t BB_TARGET_CODE_STORE_ADDRESS = 0;
int32_t GB_TARGET_CODE_STORE_ADDRESS = 0;
int32_t BB_TARGET_CODE_STORE_SIZE = 128;
int32_t GB_TARGET_CODE_STORE_SIZE = 64;
int32_t BB_TARGET_CODE_STORE_SLOT_SIZE = 64;
int32_t BB_TARGET_CODE_BUFFER_SIZE = 20;
int32_t GB_TARGET_CODE_BUFFER_SIZE = 1024;
bool ALLOW_SHARED_CACHE_BUILDS = false;
bool ALLOW_SHARED_CACHE_USAGE = false;
bool SBCFATAL_INCOMPATIBILITY = false;
int32_t SBC_CACHE_METHOD = 0;
bool SBC_RESET_COUNTDOWN = true;
bool SHOW_SBC_INFO = false;
bool SINGLE_PARTITION = true;
bool LOCKED_BORDER_CROSSING = false;
int32_t BLOCK_CACHE_SIZE = 4999;
int32_t ARMAGEDDON_MODE = 0;
// The largest int32_t, so no int32_t value can exceed it.
int32_t ARMAGEDDON_TRIGGER = 2147483647;
bool FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
bool FORCE_PARTITIONS_NEVER_VOLATILE_SW = false;
bool CHECK_CODE_ON_PARTITION_DEATH_SW = false;
// 64 bits wide, unlike the other numeric switches, so its table row must name int64ConfigSwitch.
int64_t MAX_VOLATILE_BLOCKSTORE_SIZE = 0;
bool VOLATILE_INTERPRETER_ONLY_SW = false;
bool PLT_BYPASS_OPTIMISATION = true;
bool PLT_IR_OPTIMISATION = true;
bool MAP_MSC_REGIONS_ON_DEMAND = false;
bool LOAD_BLOCKSTORES_IN_ADVANCE = false;
// The cast only fits the array to the variable's type; the array itself is const, so nothing may
// write through this pointer.
char* PTC_STORAGE_PATH = const_cast<char*>(kDefaultPtcStoragePath);
int32_t PTC_STORAGE_MAX_SIZE = 0;
bool DYNAMIC_LE = true;

// Built from the same array that PTC_STORAGE_PATH starts with, so the two cannot disagree on the
// default.
static const ConfigHandler::StringConfigSwitchFunctor ptcStoragePathHandler(
    kDefaultPtcStoragePath);
// The block map's bucket count: its array is allocated at once, so a count past 16 Mi (or a
// negative one, read as a huge count) would take the memory the subject needs.
static const ConfigHandler::RangedIntConfigSwitchFunctor blockCacheSizeHandler(1, 1 << 24);
// The shared-cache repositories that exist: none, program files, the daemon's.
static const int32_t kCacheMethods[] = {0, 1, 3};
// The 3 is the length of kCacheMethods and must change with it; 2 is not among the choices.
static const ConfigHandler::IntChoiceConfigSwitchFunctor cacheMethodHandler(kCacheMethods, 3);

// Stringizes the variable's own name, so the registered name cannot drift from it. Variables of
// different types share one address field, so the compiler does not notice a handler of the wrong
// type or width.
#define TD_SWITCH(name, handler) {#name, &name, &ConfigHandler::handler, 0}

// The null row ends the table, so new rows go above it. DIRECT_BLOCK_LINKS is the one row whose
// variable is not defined here.
static ConfigSwitchRecord translationDataSwitches[] = {
    TD_SWITCH(BOUNDED_TARGET_CODE_STORE, boolConfigSwitch),
    TD_SWITCH(BB_TARGET_CODE_STORE_ADDRESS, intConfigSwitch),
    TD_SWITCH(GB_TARGET_CODE_STORE_ADDRESS, intConfigSwitch),
    TD_SWITCH(BB_TARGET_CODE_STORE_SIZE, intConfigSwitch),
    TD_SWITCH(GB_TARGET_CODE_STORE_SIZE, intConfigSwitch),
    TD_SWITCH(BB_TARGET_CODE_STORE_SLOT_SIZE, intConfigSwitch),
    TD_SWITCH(BB_TARGET_CODE_BUFFER_SIZE, intConfigSwitch),
    TD_SWITCH(GB_TARGET_CODE_BUFFER_SIZE, intConfigSwitch),
    TD_SWITCH(ALLOW_SHARED_CACHE_BUILDS, boolConfigSwitch),
    TD_SWITCH(ALLOW_SHARED_CACHE_USAGE, boolConfigSwitch),
    TD_SWITCH(SBCFATAL_INCOMPATIBILITY, boolConfigSwitch),
    {"SBC_CACHE_METHOD", &SBC_CACHE_METHOD, &cacheMethodHandler, 0},
    TD_SWITCH(SBC_RESET_COUNTDOWN, boolConfigSwitch),
    TD_SWITCH(SHOW_SBC_INFO, boolConfigSwitch),
    TD_SWITCH(SINGLE_PARTITION, boolConfigSwitch),
    TD_SWITCH(LOCKED_BORDER_CROSSING, boolConfigSwitch),
    TD_SWITCH(DIRECT_BLOCK_LINKS, boolConfigSwitch),
    {"BLOCK_CACHE_SIZE", &BLOCK_CACHE_SIZE, &blockCacheSizeHandler, 0},
    TD_SWITCH(ARMAGEDDON_MODE, intConfigSwitch),
    TD_SWITCH(ARMAGEDDON_TRIGGER, intConfigSwitch),
    TD_SWITCH(FORCE_PARTITIONS_ALWAYS_VOLATILE_SW, boolConfigSwitch),
    TD_SWITCH(FORCE_PARTITIONS_NEVER_VOLATILE_SW, boolConfigSwitch),
    TD_SWITCH(CHECK_CODE_ON_PARTITION_DEATH_SW, boolConfigSwitch),
    TD_SWITCH(MAX_VOLATILE_BLOCKSTORE_SIZE, int64ConfigSwitch),
    TD_SWITCH(VOLATILE_INTERPRETER_ONLY_SW, boolConfigSwitch),
    TD_SWITCH(PLT_BYPASS_OPTIMISATION, boolConfigSwitch),
    TD_SWITCH(PLT_IR_OPTIMISATION, boolConfigSwitch),
    TD_SWITCH(MAP_MSC_REGIONS_ON_DEMAND, boolConfigSwitch),
    TD_SWITCH(LOAD_BLOCKSTORES_IN_ADVANCE, boolConfigSwitch),
    {"PTC_STORAGE_PATH", &PTC_STORAGE_PATH, &ptcStoragePathHandler, 0},
    TD_SWITCH(PTC_STORAGE_MAX_SIZE, intConfigSwitch),
    TD_SWITCH(DYNAMIC_LE, boolConfigSwitch),
    {nullptr, nullptr, nullptr, 0},
};

#undef TD_SWITCH

static ConfigSwitchGroupRegistration registration(translationDataSwitchGroup,
                                                  translationDataSwitches);
