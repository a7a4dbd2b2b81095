// The translation-control, run-mode and interpretation groups: every switch is there, only the
// two consistency switches take settings from the file or the environment, and a switch that a
// lower floor reads changes that floor's copy.
#include "codeGenerator/common/GroupBlockCodeState.h"
#include "configuration/ConfigSwitch.h"
#include "configuration/VellocConfig.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "runLoop/loop/TranslationControlSwitches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> namesOf(const ConfigSwitchGroup& group)
{
    std::vector<std::string> names;
    for (const ConfigSwitchRecord* r = group.primary; r != nullptr && r->name != nullptr; ++r)
        names.push_back(r->name);
    return names;
}

TEST(SwitchGroups, EachGroupHoldsItsSwitchesInOrder)
{
    // A group registers in the file that defines its switches. Naming one of the run-mode
    // file's variables keeps that file, and its groups, in this test program.
    ASSERT_NE(runModeSwitchGroup.primary, nullptr);
    EXPECT_EQ(&ZVD_HINTS, runModeSwitchGroup.primary[7].variable);
    const std::vector<std::string> translationControl = {
        "COMPUTED_SUCCESSOR_SHORTCUTS", "NON_COMPUTED_SUCCESSOR_SHORTCUTS",
        "GROUP_BLOCKS_MAX_MEMBERS", "GROUP_BLOCKS_MAX_NO", "DEAD_CODE_ELIMINATION_LEVEL",
        "PARTIAL_DEAD_CODE_NCB", "PARTIAL_DEAD_CODE_CJ", "PROLOGUE_LOADS_POLICY", "TRACE_BLOCKS",
        "MIN_EXECCOUNT_BLOCKTRACE", "RUNLOOPSW", "GROUP_BLOCK", "MAX_GB_CJ_EPILOGUES",
        "COLD_SYNC_IN_EPILOGUES", "TRIGGER_THRESHOLD", "EXECUTION_THRESHOLD",
        "TRANSLATION_THRESHOLD", "REGCOPY_CODE_MOTION", "BYTESWAP_CODE_MOTION",
        "MAX_BYTESWAP_CODE_MOTION", "GROUP_BLOCK_AGGREGATION_POLICY", "GROUP_BLOCK_TRIGGER_POLICY",
        "SET_REGISTER_MAP", "INTER_BLOCK_REG_MAPPING", "PARTIAL_REG_MAP_COPY",
        "LOWER_TRANSLATION_THRESHOLD", "VOLATILE_SELF_CHECKING_CODE_SW",
        "SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS", "SELF_CHECKING_CODE_ALLOWS_GB",
        "SELF_CHECKING_CODE_ALLOWS_EB"};
    const std::vector<std::string> runMode = {
        "FAST_EXIT", "TEMPLATE_TRANSLATE", "INTERPRET_ONLY", "INTERPRET_RANGE_START",
        "INTERPRET_RANGE_END", "TRANSLATE_RANGE_START", "TRANSLATE_RANGE_END", "ZVD_HINTS",
        "MEMORY_CONSISTENCY_MODE", "DYNAMIC_MEMORY_CONSISTENCY",
        "THREADS_ALLOWED_IN_AFFINITY_MODE", "ALLOW_EXCLUSIVE_MODE",
        "NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS", "SYNC_ON_STACK_ACCESSES"};
    const std::vector<std::string> interpretation = {"GATHER_PROFILING_DATA",
                                                     "X86_INTERPRETER_TURBO"};
    EXPECT_EQ(translationControl, namesOf(translationControlSwitchGroup));
    EXPECT_EQ(runMode, namesOf(runModeSwitchGroup));
    EXPECT_EQ(interpretation, namesOf(interpretationSwitchGroup));
}

TEST(SwitchGroups, OnlyTheConsistencySwitchesTakeTheFileAndTheEnvironment)
{
    for (ConfigSwitchGroup* group :
         {&translationControlSwitchGroup, &runModeSwitchGroup, &interpretationSwitchGroup}) {
        for (const ConfigSwitchRecord* r = group->primary; r->name != nullptr; ++r) {
            std::string name = r->name;
            uint64_t expected = name == "MEMORY_CONSISTENCY_MODE" ||
                                        name == "DYNAMIC_MEMORY_CONSISTENCY"
                                    ? uint64_t(CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT)
                                    : 0;
            EXPECT_EQ(expected, r->flags) << name;
        }
    }
    int32_t saved = MEMORY_CONSISTENCY_MODE;
    EXPECT_EQ(1, setSwitchInGroup(&runModeSwitchGroup, "MEMORY_CONSISTENCY_MODE", "2",
                                  CONFIG_SOURCE_FILE));
    EXPECT_EQ(2, MEMORY_CONSISTENCY_MODE);
    MEMORY_CONSISTENCY_MODE = saved;
    int32_t threshold = TRIGGER_THRESHOLD;
    EXPECT_EQ(1, setSwitchInGroup(&translationControlSwitchGroup, "TRIGGER_THRESHOLD", "7",
                                  CONFIG_SOURCE_ENVIRONMENT));
    EXPECT_EQ(threshold, TRIGGER_THRESHOLD);
}

// The copies that the IR and the code generator read are the switches themselves.
TEST(SwitchGroups, SwitchesReachTheCopiesLowerFloorsRead)
{
    struct Case {
        ConfigSwitchGroup* group;
        const char* name;
        const char* value;
        bool (*reaches)();
    };
    const Case cases[] = {
        {&translationControlSwitchGroup, "GROUP_BLOCKS_MAX_NO", "7",
         [] { return GROUP_BLOCKS_MAX_NO == 7; }},
        {&translationControlSwitchGroup, "TRACE_BLOCKS", "y",
         [] { return TRACE_BLOCKS; }},
        {&translationControlSwitchGroup, "BYTESWAP_CODE_MOTION", "y",
         [] { return BYTESWAP_CODE_MOTION; }},
        {&translationControlSwitchGroup, "INTER_BLOCK_REG_MAPPING", "y",
         [] { return INTER_BLOCK_REG_MAPPING; }},
        {&runModeSwitchGroup, "SYNC_ON_STACK_ACCESSES", "n",
         [] { return !SYNC_ON_STACK_ACCESSES; }},
    };
    const int savedBudget = GROUP_BLOCKS_MAX_NO;
    const bool savedSync = SYNC_ON_STACK_ACCESSES;
    for (const Case& c : cases) {
        EXPECT_EQ(1, setSwitchInGroup(c.group, c.name, c.value, CONFIG_SOURCE_PROGRAM)) << c.name;
        EXPECT_TRUE(c.reaches()) << c.name;
    }
    GROUP_BLOCKS_MAX_NO = savedBudget;
    TRACE_BLOCKS = false;
    BYTESWAP_CODE_MOTION = false;
    INTER_BLOCK_REG_MAPPING = false;
    SYNC_ON_STACK_ACCESSES = savedSync;
}

// Every switch whose handler reads a number, a flag or a name refuses a text that is none of
// them and keeps what it held: a refused value must never leave a value no table has.
TEST(SwitchGroups, EverySwitchKeepsItsValueWhenItsHandlerRefusesTheText)
{
    // Naming the x87 switch keeps its group in this test program.
    ASSERT_NE(x87EmulationSwitchGroup.primary, nullptr);
    const uint32_t savedPrecision = X87_PRECISION_TYPE;
    int checked = 0;
    for (ConfigSwitchGroup* group : configSwitchGroups) {
        for (ConfigSwitchRecord* records : {group->primary, group->secondary}) {
            for (ConfigSwitchRecord* r = records; r != nullptr && r->name != nullptr; ++r) {
                ConfigSwitchDescription* before = r->functor->describe(r->name, r->variable);
                if (before == nullptr)
                    continue;
                std::string type = before->type;
                std::string value = before->value;
                ConfigSwitchDescription::destroy(before);
                // Texts and bit masks take such text; they are tested with their handlers.
                if (type != "B" && type != "I" && type != "J" && type != "E")
                    continue;
                for (const char* bad : {"maybe", "", "?", "1.5x"}) {
                    EXPECT_EQ(-1, setSwitchInGroup(group, r->name, bad, CONFIG_SOURCE_PROGRAM))
                        << r->name << "=" << bad;
                    ConfigSwitchDescription* after = r->functor->describe(r->name, r->variable);
                    EXPECT_EQ(value, after->value) << r->name << "=" << bad;
                    ConfigSwitchDescription::destroy(after);
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 40);
    EXPECT_EQ(-1, setSwitchInGroup(&x87EmulationSwitchGroup, "X87_PRECISION_TYPE", "80bit",
                                   CONFIG_SOURCE_ENVIRONMENT));
    EXPECT_EQ(savedPrecision, X87_PRECISION_TYPE);
    EXPECT_EQ(1, setSwitchInGroup(&x87EmulationSwitchGroup, "X87_PRECISION_TYPE", "80BIT",
                                  CONFIG_SOURCE_ENVIRONMENT));
    EXPECT_EQ(1u, X87_PRECISION_TYPE);
    X87_PRECISION_TYPE = savedPrecision;
}

} // namespace
