// The daemon's switch groups and its configuration file.
#include "daemon/DaemonConfig.h"

#include "configuration/CFParser.h"
#include "daemon/DaemonLog.h"
#include "daemonProtocol/DaemonPaths.h"

#include <sys/stat.h>

#ifndef HELIART_DAEMON_CONFIGURATION_FILE
// Defines the daemon's switches with their built-in values and sorts them into three groups, which
// ZVDConfig searches by name. loadDaemonConfig gives zvdConfig to the file parser, while the
// storage path can also follow the daemon's own cache directory. The build may replace the file
// path and the prefix.
#define HELIART_DAEMON_CONFIGURATION_FILE "/etc/opt/heliart/config"
#endif
#ifndef HELIART_DAEMON_PREFIX
// Joined to the literal below: a prefix of "/tmp/x" gives "/tmp/x/var/opt/heliart/daemon/cache".
#define HELIART_DAEMON_PREFIX ""
#endif

namespace {

const ConfigHandler::StringConfigSwitchFunctor localeDirectoryDefault("/opt/heliart/locale");
const ConfigHandler::StringConfigSwitchFunctor storagePathDefault(
    HELIART_DAEMON_PREFIX "/var/opt/heliart/daemon/cache");

} // namespace

bool ZVD_FORK = true;
int32_t ZV_MODE = 2;
// The two default objects must stay defined above this line, because objects in one source file
// are initialised in order of definition and defaultText() is called on them here.
char* LOCALISATION_FILES_DIR = const_cast<char*>(localeDirectoryDefault.defaultText());
char* PTC_STORAGE_PATH = const_cast<char*>(storagePathDefault.defaultText());
int64_t PTC_STORAGE_MAX_SIZE = 512;
int32_t PTC_STORAGE_MAX_RATIO = 75;

namespace {

// Each table ends with an all-null record, which a new switch must be placed before.
ConfigSwitchRecord commonRecords[] = {
    {"LISTENER_IS_PTHREAD", &LISTENER_IS_PTHREAD, &ConfigHandler::boolConfigSwitch, 0},
    {"ZVD_FORK", &ZVD_FORK, &ConfigHandler::boolConfigSwitch, 0},
    {"ZV_MODE", &ZV_MODE, &ConfigHandler::intConfigSwitch, 0},
    {nullptr, nullptr, nullptr, 0}};
// This is the one table whose switch carries CONFIG_FROM_FILE.
ConfigSwitchRecord localeRecords[] = {
    {"LOCALISATION_FILES_DIR", &LOCALISATION_FILES_DIR, &localeDirectoryDefault, CONFIG_FROM_FILE},
    {nullptr, nullptr, nullptr, 0}};
ConfigSwitchRecord storageRecords[] = {
    {"PTC_STORAGE_PATH", &PTC_STORAGE_PATH, &storagePathDefault, 0},
    {"PTC_STORAGE_MAX_SIZE", &PTC_STORAGE_MAX_SIZE, &ConfigHandler::int64ConfigSwitch, 0},
    {"PTC_STORAGE_MAX_RATIO", &PTC_STORAGE_MAX_RATIO, &ConfigHandler::intConfigSwitch, 0},
    {nullptr, nullptr, nullptr, 0}};

ConfigSwitchGroup CommonConfig = {commonRecords, nullptr};
ConfigSwitchGroup LocaleConfig = {localeRecords, nullptr};
ConfigSwitchGroup SBCConfig = {storageRecords, nullptr};

} // namespace

ZVDConfig zvdConfig;

int ZVDConfig::setSwitch(const char* name, const char* value, ConfigSource source)
{
    ConfigSwitchGroup* groups[] = {&SBCConfig, &LocaleConfig, &CommonConfig};
    // Stops at the first group that accepts the switch; 0 means that none did.
    for (ConfigSwitchGroup* group : groups)
        if (setSwitchInGroup(group, name, value, source) != 0)
            return 1;
    return 0;
}

const char* daemonConfigurationPath() { return HELIART_DAEMON_CONFIGURATION_FILE; }

void loadDaemonConfig(const char* path)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return;
    CFParser parser(path, &zvdConfig);
    parser.parseConfigFile();
    daemonLog("Using %s\n", path);
}

void placeStorageWithDaemonPaths()
{
    // Compares pointers, not text: the path counts as untouched only while it still points at the
    // default's own string. An empty cache directory leaves the default in place.
    if (PTC_STORAGE_PATH == storagePathDefault.defaultText() &&
        daemonPaths.cacheDirectory[0] != '\0')
        storagePathDefault.set(daemonPaths.cacheDirectory, &PTC_STORAGE_PATH);
}

void resetDaemonSwitches()
{
    // LocaleConfig is not reset here, so LOCALISATION_FILES_DIR keeps its current value.
    resetSwitchGroup(&CommonConfig);
    resetSwitchGroup(&SBCConfig);
}
