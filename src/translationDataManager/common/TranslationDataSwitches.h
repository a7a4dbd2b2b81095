// The translation-data switches (static values; the start-up values are written over some).
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TRANSLATIONDATASWITCHES_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TRANSLATIONDATASWITCHES_H

#include <stdint.h>

// Registered but read by nothing: the stores size themselves from their memory source.
extern bool BOUNDED_TARGET_CODE_STORE;
extern int32_t BB_TARGET_CODE_STORE_ADDRESS;
extern int32_t GB_TARGET_CODE_STORE_ADDRESS;
extern int32_t BB_TARGET_CODE_STORE_SIZE;
extern int32_t GB_TARGET_CODE_STORE_SIZE;
extern int32_t BB_TARGET_CODE_STORE_SLOT_SIZE;
extern int32_t BB_TARGET_CODE_BUFFER_SIZE;
extern int32_t GB_TARGET_CODE_BUFFER_SIZE;

extern bool ALLOW_SHARED_CACHE_BUILDS;
extern bool ALLOW_SHARED_CACHE_USAGE;
extern bool SBCFATAL_INCOMPATIBILITY;
extern int32_t SBC_CACHE_METHOD;
extern bool SBC_RESET_COUNTDOWN;
extern bool SHOW_SBC_INFO;
extern bool SINGLE_PARTITION;
extern bool LOCKED_BORDER_CROSSING;
extern int32_t BLOCK_CACHE_SIZE;
extern int32_t ARMAGEDDON_MODE;
extern int32_t ARMAGEDDON_TRIGGER;
extern bool FORCE_PARTITIONS_ALWAYS_VOLATILE_SW;
extern bool FORCE_PARTITIONS_NEVER_VOLATILE_SW;
extern bool CHECK_CODE_ON_PARTITION_DEATH_SW;
extern int64_t MAX_VOLATILE_BLOCKSTORE_SIZE;
extern bool VOLATILE_INTERPRETER_ONLY_SW;
extern bool PLT_BYPASS_OPTIMISATION;
extern bool PLT_IR_OPTIMISATION;
// Chunks map their regions as they are handed out instead of all at once.
extern bool MAP_MSC_REGIONS_ON_DEMAND;
extern bool LOAD_BLOCKSTORES_IN_ADVANCE;
extern char* PTC_STORAGE_PATH;
extern int32_t PTC_STORAGE_MAX_SIZE;
extern bool DYNAMIC_LE;

#endif
