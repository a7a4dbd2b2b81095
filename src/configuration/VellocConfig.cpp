// The switch registry: search the groups, apply the source rule, keep the applied settings.
#include "configuration/VellocConfig.h"

#include "utility/ReportHooks.h"

#include <stdlib.h>
#include <string.h>

// Finds a named switch among the groups, checks that the asking source may change it, and hands
// the text to the record's handler. The groups start as constant null pairs, so registrations in
// other files can fill them during static initialisation in any order. VellocConfig also keeps a
// list of applied settings, which setSwitch does not touch: recordSetting must be called
// separately. destroyConfiguration resets the switches and then deletes the registry.
ConfigSwitchGroup translationControlSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup irPassesAndFrontEndSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup codeGeneratorSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup diagnosticsSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup errorReportingSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup debugManagerSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup interpretationSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup runModeSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup translationDataSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup daemonChannelSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup subjectEnvironmentSwitchGroup = {nullptr, nullptr};
ConfigSwitchGroup x87EmulationSwitchGroup = {nullptr, nullptr};

ConfigSwitchGroup* const configSwitchGroups[kConfigSwitchGroupCount] = {
    &translationControlSwitchGroup, &irPassesAndFrontEndSwitchGroup, &codeGeneratorSwitchGroup,
    &diagnosticsSwitchGroup,        &errorReportingSwitchGroup,      &debugManagerSwitchGroup,
    &interpretationSwitchGroup,     &runModeSwitchGroup,             &translationDataSwitchGroup,
    &daemonChannelSwitchGroup,      &subjectEnvironmentSwitchGroup,  &x87EmulationSwitchGroup,
};

// Names match exactly, case included, and the first of two equal names wins. The array must end
// with a null name; a null array, as in an unfilled group, just finds nothing.
static ConfigSwitchRecord* findRecord(ConfigSwitchRecord* records, const char* name)
{
    if (records == nullptr)
        return nullptr;
    for (ConfigSwitchRecord* record = records; record->name != nullptr; ++record) {
        if (strcmp(record->name, name) == 0)
            return record;
    }
    return nullptr;
}

int setSwitchInGroup(ConfigSwitchGroup* group, const char* name, const char* value,
                     ConfigSource source)
{
    ConfigSwitchRecord* record = findRecord(group->primary, name);
    if (record == nullptr)
        record = findRecord(group->secondary, name);
    if (record == nullptr)
        return 0;
    // Returns 1 rather than 0 because the name is known: the search must stop here, and no warning
    // is given.
    if (source == CONFIG_SOURCE_FILE && (record->flags & CONFIG_FROM_FILE) == 0)
        return 1;
    if (source == CONFIG_SOURCE_ENVIRONMENT && (record->flags & CONFIG_FROM_ENVIRONMENT) == 0)
        return 1;
    // Handlers return 1 or -1, which leaves 0 to mean that the name was not found.
    int result = record->functor->set(value, record->variable);
    if (result < 0)
        reportThroughHooks(SEVERITY_WARNING,
                           "Switch %s: value '%s' is not valid; the switch keeps its setting\n",
                           name, value != nullptr ? value : "");
    return result;
}

static void resetRecords(ConfigSwitchRecord* records)
{
    if (records == nullptr)
        return;
    for (ConfigSwitchRecord* record = records; record->name != nullptr; ++record)
        record->functor->reset(record->variable);
}

void resetSwitchGroup(ConfigSwitchGroup* group)
{
    resetRecords(group->primary);
    resetRecords(group->secondary);
}

// usedInBlock_ starts at 7, a full block, so the first node request allocates one although blocks_
// is null.
VellocConfig::VellocConfig()
    : translatorPath(nullptr), argv0Override(nullptr), subjectProgramPath(nullptr),
      execDataDescriptor(-1), subjectArgc(0), subjectArgv(nullptr), envc(0), envp(nullptr),
      readConfigurationFile(false), configurationFilePath(nullptr), daemonSocketDescriptor(-1),
      appliedHead_(nullptr), appliedTail_(nullptr), blocks_(nullptr), usedInBlock_(7)
{
}

VellocConfig::~VellocConfig()
{
    free(translatorPath);
    // The path is owned only when readConfigurationFile is set; otherwise it is left alone.
    if (readConfigurationFile)
        free(configurationFilePath);
    // The texts are separate allocations and must go before the blocks, which contain the nodes
    // being walked.
    for (AppliedSetting* node = appliedHead_; node != nullptr; node = node->next)
        free(node->text);
    while (blocks_ != nullptr) {
        NodeBlock* next = blocks_->next;
        free(blocks_);
        blocks_ = next;
    }
}

int VellocConfig::setSwitch(const char* name, const char* value, ConfigSource source)
{
    // Both 1 and -1 end the search, so a refused or bad value also returns 1; only an unknown name
    // gives 0.
    for (ConfigSwitchGroup* group : configSwitchGroups) {
        if (setSwitchInGroup(group, name, value, source) != 0)
            return 1;
    }
    return 0;
}

AppliedSetting* VellocConfig::newSettingNode()
{
    // Nodes are handed out in order and never singly freed: the eighth request finds the count at
    // 7 and puts a new block in front. Older blocks stay put, so list pointers into them remain
    // valid.
    if (usedInBlock_ == 7) {
        NodeBlock* block = static_cast<NodeBlock*>(calloc(1, sizeof(NodeBlock)));
        if (block == nullptr)
            reportThroughHooks(SEVERITY_ERROR, "MemoryPool::addArray:Failed to allocate memory");
        block->next = blocks_;
        blocks_ = block;
        usedInBlock_ = 0;
    }
    return &blocks_->nodes[usedInBlock_++];
}

void VellocConfig::recordSetting(const char* name, const char* value)
{
    size_t nameLength = strlen(name);
    size_t valueLength = strlen(value);
    // The two extra bytes are for '=' and the terminator: "A" and "10" need 1 + 2 + 2 = 5.
    char* text = static_cast<char*>(malloc(nameLength + valueLength + 2));
    if (text == nullptr)
        reportThroughHooks(SEVERITY_ERROR, "MemoryPool::addArray:Failed to allocate memory");
    memcpy(text, name, nameLength);
    text[nameLength] = '=';
    memcpy(text + nameLength + 1, value, valueLength + 1);

    AppliedSetting* node = newSettingNode();
    node->text = text;
    node->next = nullptr;
    // The tail is null only while the list is empty; keeping it makes each append constant in time
    // and preserves the order.
    if (appliedTail_ == nullptr)
        appliedHead_ = node;
    else
        appliedTail_->next = node;
    appliedTail_ = node;
}

void VellocConfig::resetAllSwitches()
{
    for (ConfigSwitchGroup* group : configSwitchGroups)
        resetSwitchGroup(group);
}

static VellocConfig* createConfiguration()
{
    return new VellocConfig();
}

// Set by a dynamic initialiser, so static initialisers in other files cannot count on it; group
// registrations do not need it.
VellocConfig* vellocConfig = createConfiguration();

void destroyConfiguration()
{
    if (vellocConfig == nullptr)
        return;
    // The vector is the command line's allocation; its texts belong to main's argv.
    free(vellocConfig->subjectArgv);
    vellocConfig->subjectArgv = nullptr;
    // Comes before the delete because it is a member call; it lets string switches free their
    // copies.
    vellocConfig->resetAllSwitches();
    delete vellocConfig;
    // With the null test above, this makes a second call do nothing.
    vellocConfig = nullptr;
}
