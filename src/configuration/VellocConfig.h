// The switch registry and the translator's start-up settings (one object).
#ifndef HELIART_CONFIGURATION_VELLOCCONFIG_H
#define HELIART_CONFIGURATION_VELLOCCONFIG_H

#include "configuration/ConfigSwitch.h"

#include <stdint.h>

class AbstractConfig {
public:
    virtual ~AbstractConfig() {}
    // 1 when some group knows the name (set, refused or bad value), 0 otherwise.
    virtual int setSwitch(const char* name, const char* value, ConfigSource source) = 0;
    virtual void recordSetting(const char* /*name*/, const char* /*value*/) {}
};

// A list of the settings applied, "NAME=value", in order.
struct AppliedSetting {
    char* text;
    AppliedSetting* next;
};

class VellocConfig : public AbstractConfig {
public:
    VellocConfig();
    ~VellocConfig() override;

    // Searches the twelve groups in order; the first that knows the name decides.
    int setSwitch(const char* name, const char* value, ConfigSource source) override;
    // Appends "name=value" to the applied settings.
    void recordSetting(const char* name, const char* value) override;
    void resetAllSwitches();

    // The fix-ups of start-up, each run once in this order: after the configuration file,
    // after the environment, and last the run-time copies of two switches. They belong to the
    // translator's start-up, which links their bodies.
    void applyPostReadFixups();
    void applyFinalFixups();
    void applyRunModeSwitches();

    const AppliedSetting* appliedSettings() const { return appliedHead_; }

    char* translatorPath;
    char* argv0Override;
    char* subjectProgramPath;
    int32_t execDataDescriptor;
    int32_t subjectArgc;
    char** subjectArgv;
    int32_t envc;
    char** envp;
    bool readConfigurationFile;
    char* configurationFilePath;
    int32_t daemonSocketDescriptor;

private:
    // List nodes come seven at a time.
    struct NodeBlock {
        AppliedSetting nodes[7];
        NodeBlock* next;
    };

    AppliedSetting* newSettingNode();

    AppliedSetting* appliedHead_;
    AppliedSetting* appliedTail_;
    NodeBlock* blocks_;
    int usedInBlock_;
};

// The registry; created by a static initialiser, deleted by destroyConfiguration.
extern VellocConfig* vellocConfig;

// Frees the subject argument vector, resets every switch and deletes the registry.
void destroyConfiguration();

#endif
