// Switch records and groups: how a source file makes its tunables known to the registry.
#ifndef HELIART_CONFIGURATION_CONFIGSWITCH_H
#define HELIART_CONFIGURATION_CONFIGSWITCH_H

#include "configuration/ConfigHandler.h"

#include <stdint.h>

// Who asks for a setting; the record's flags decide whether the file or environment may.
enum ConfigSource : int32_t {
    CONFIG_SOURCE_PROGRAM = 0,
    CONFIG_SOURCE_FILE = 1,
    CONFIG_SOURCE_ENVIRONMENT = 2,
};

enum ConfigSwitchFlags : uint64_t {
    CONFIG_FROM_FILE = 1,
    CONFIG_FROM_ENVIRONMENT = 2,
};

// Arrays of records end with a record whose name is null.
struct ConfigSwitchRecord {
    const char* name;
    void* variable;
    const ConfigHandler::ConfigSwitchFunctor* functor;
    uint64_t flags;
};

struct ConfigSwitchGroup {
    ConfigSwitchRecord* primary;
    ConfigSwitchRecord* secondary;
};

// The twelve groups in the registry's search order. Each owning source file fills its group
// from its static initialiser with a ConfigSwitchGroupRegistration:
//
//   static ConfigSwitchRecord records[] = {
//       {"SHOW_WARNINGS", &SHOW_WARNINGS, &ConfigHandler::boolConfigSwitch, 3},
//       {nullptr, nullptr, nullptr, 0}};
//   static ConfigSwitchGroupRegistration registration(errorReportingSwitchGroup, records);
extern ConfigSwitchGroup translationControlSwitchGroup;
extern ConfigSwitchGroup irPassesAndFrontEndSwitchGroup;
extern ConfigSwitchGroup codeGeneratorSwitchGroup;
extern ConfigSwitchGroup diagnosticsSwitchGroup;
extern ConfigSwitchGroup errorReportingSwitchGroup;
extern ConfigSwitchGroup debugManagerSwitchGroup;
extern ConfigSwitchGroup interpretationSwitchGroup;
extern ConfigSwitchGroup runModeSwitchGroup;
extern ConfigSwitchGroup translationDataSwitchGroup;
extern ConfigSwitchGroup daemonChannelSwitchGroup;
extern ConfigSwitchGroup subjectEnvironmentSwitchGroup;
extern ConfigSwitchGroup x87EmulationSwitchGroup;

constexpr int kConfigSwitchGroupCount = 12;
// The groups in search order.
extern ConfigSwitchGroup* const configSwitchGroups[kConfigSwitchGroupCount];

struct ConfigSwitchGroupRegistration {
    ConfigSwitchGroupRegistration(ConfigSwitchGroup& group, ConfigSwitchRecord* primary,
                                  ConfigSwitchRecord* secondary = nullptr)
    {
        group.primary = primary;
        group.secondary = secondary;
    }
};

// 0 not in this group; 1 refused, or set with a good value; -1 set with a bad value.
int setSwitchInGroup(ConfigSwitchGroup* group, const char* name, const char* value,
                     ConfigSource source);
void resetSwitchGroup(ConfigSwitchGroup* group);

#endif
