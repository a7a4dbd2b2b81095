// heliart-daemon's switches and its configuration object. Only LOCALISATION_FILES_DIR may be
// set from the configuration file; the others keep their built-in values.
#ifndef HELIART_DAEMON_DAEMONCONFIG_H
#define HELIART_DAEMON_DAEMONCONFIG_H

#include "configuration/VellocConfig.h"
#include "utility/Utility.h"

#include <stdint.h>

// LISTENER_IS_PTHREAD is the utilities' own (Utility.h).
extern bool ZVD_FORK;
extern int32_t ZV_MODE;
extern char* LOCALISATION_FILES_DIR;
extern char* PTC_STORAGE_PATH;
extern int64_t PTC_STORAGE_MAX_SIZE;
extern int32_t PTC_STORAGE_MAX_RATIO;

class ZVDConfig : public AbstractConfig {
public:
    // Searches the block-cache, locale and common groups in this order.
    int setSwitch(const char* name, const char* value, ConfigSource source) override;
};

extern ZVDConfig zvdConfig;

// The daemon's configuration file (below the build's configuration prefix).
const char* daemonConfigurationPath();
// Reads `path` when it exists, then logs "Using <path>"; a missing file keeps the built-in
// values.
void loadDaemonConfig(const char* path);
// Without a storage path of its own the block cache lies with the daemon's other paths, also
// when a test moved them (call after makeDaemonPaths).
void placeStorageWithDaemonPaths();
// Puts the common and block-cache switches back to their built-in values (at exit).
void resetDaemonSwitches();

#endif
