// The switch registry and the environment settings.
#include "FoundationTestSupport.h"
#include "configuration/CFParser.h"
#include "configuration/SubjectDebugManager.h"
#include "configuration/VellocConfig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Storage behind the test switches. Each TEST_FLAG row has its own variable, so the one that
// changes shows which row was used.
uint8_t firstFlag;
uint8_t shadowedFlag;
uint8_t secondaryFlag;
uint32_t fileOnly;
uint32_t programOnly;

// A row gives the name, the variable to set, the handler for its type and the sources that may set
// it. The row with a null name ends the table.
ConfigSwitchRecord firstPrimary[] = {
    {"TEST_FLAG", &firstFlag, &ConfigHandler::boolConfigSwitch, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"TEST_FILE_ONLY", &fileOnly, &ConfigHandler::intConfigSwitch, CONFIG_FROM_FILE},
    {"TEST_PROGRAM_ONLY", &programOnly, &ConfigHandler::intConfigSwitch, 0},
    {nullptr, nullptr, nullptr, 0},
};
ConfigSwitchRecord firstSecondary[] = {
    {"TEST_FLAG", &secondaryFlag, &ConfigHandler::boolConfigSwitch, 3},
    {"TEST_SECONDARY", &secondaryFlag, &ConfigHandler::boolConfigSwitch, 3},
    {nullptr, nullptr, nullptr, 0},
};
// Installed in a group that is searched later, so its TEST_FLAG row must stay hidden behind the
// one in firstPrimary.
ConfigSwitchRecord laterGroup[] = {
    {"TEST_FLAG", &shadowedFlag, &ConfigHandler::boolConfigSwitch, 3},
    {nullptr, nullptr, nullptr, 0},
};

// Swaps two of the real switch groups for the test tables and puts them back afterwards. Switches
// in the other groups stay reachable, which the error manager tests below depend on.
class SwitchRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_[0] = translationControlSwitchGroup;
        saved_[1] = x87EmulationSwitchGroup;
        translationControlSwitchGroup = {firstPrimary, firstSecondary};
        x87EmulationSwitchGroup = {laterGroup, nullptr};
        firstFlag = shadowedFlag = secondaryFlag = 0;
        fileOnly = programOnly = 0;
    }
    void TearDown() override
    {
        translationControlSwitchGroup = saved_[0];
        x87EmulationSwitchGroup = saved_[1];
    }

    // Copies the texts by following the list from its head, so the vector has the order in which
    // the settings are linked.
    static std::vector<std::string> applied(const VellocConfig& config)
    {
        std::vector<std::string> texts;
        for (const AppliedSetting* s = config.appliedSettings(); s != nullptr; s = s->next)
            texts.push_back(s->text);
        return texts;
    }

    ConfigSwitchGroup saved_[2];
};

} // namespace

TEST_F(SwitchRegistryTest, FirstGroupAndPrimaryArrayWin)
{
    VellocConfig config;
    // TEST_FLAG exists in three tables; only the variable of the first group's primary array may
    // change.
    EXPECT_EQ(config.setSwitch("TEST_FLAG", "y", CONFIG_SOURCE_FILE), 1);
    EXPECT_EQ(firstFlag, 1);
    EXPECT_EQ(secondaryFlag, 0);
    EXPECT_EQ(shadowedFlag, 0);
    // The primary array has no such name, so the search has to go on to the secondary array of the
    // same group.
    EXPECT_EQ(config.setSwitch("TEST_SECONDARY", "y", CONFIG_SOURCE_ENVIRONMENT), 1);
    EXPECT_EQ(secondaryFlag, 1);
}

TEST_F(SwitchRegistryTest, SourceFlagsDecideAndRefusalsStillCount)
{
    VellocConfig config;
    EXPECT_EQ(config.setSwitch("TEST_FILE_ONLY", "5", CONFIG_SOURCE_FILE), 1);
    EXPECT_EQ(fileOnly, 5u);
    // The result 1 says that the switch is known, not that it was set: the value stays 5 because
    // this switch does not accept the environment as a source.
    EXPECT_EQ(config.setSwitch("TEST_FILE_ONLY", "6", CONFIG_SOURCE_ENVIRONMENT), 1);
    EXPECT_EQ(fileOnly, 5u) << "refused from the environment";
    EXPECT_EQ(config.setSwitch("TEST_PROGRAM_ONLY", "7", CONFIG_SOURCE_FILE), 1);
    EXPECT_EQ(config.setSwitch("TEST_PROGRAM_ONLY", "7", CONFIG_SOURCE_ENVIRONMENT), 1);
    EXPECT_EQ(programOnly, 0u);
    EXPECT_EQ(config.setSwitch("TEST_PROGRAM_ONLY", "7", CONFIG_SOURCE_PROGRAM), 1);
    EXPECT_EQ(programOnly, 7u) << "the program itself may set every switch";
    // An unknown name gives 0, even for the program itself.
    EXPECT_EQ(config.setSwitch("NO_SUCH_SWITCH", "1", CONFIG_SOURCE_PROGRAM), 0);
    // Called on the group directly, a bad value gives -1. VellocConfig::setSwitch returns 1 for
    // the same case, as the next test shows.
    EXPECT_EQ(setSwitchInGroup(&translationControlSwitchGroup, "TEST_FLAG", "maybe",
                               CONFIG_SOURCE_FILE),
              -1);
}

TEST_F(SwitchRegistryTest, ABadValueWarnsAndKeepsTheSetting)
{
    resetLog(LOG_TO_STDERR, true);
    // The child keeps the changed SHOW_WARNINGS away from the other tests and lets the warnings be
    // read from its error output.
    ChildResult child = runInChild([] {
        SHOW_WARNINGS = true;
        VellocConfig config;
        // Both variables start nonzero, so a refused value that reset them to 0 would not go
        // unnoticed.
        fileOnly = 9;
        firstFlag = 1;
        int number = config.setSwitch("TEST_FILE_ONLY", "nine", CONFIG_SOURCE_FILE);
        int flag = config.setSwitch("TEST_FLAG", "maybe", CONFIG_SOURCE_ENVIRONMENT);
        printf("%d %d %u %u", number, flag, fileOnly, unsigned(firstFlag));
    });
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.out, "1 1 9 1") << "the switch is known, its value refused and kept";
    EXPECT_NE(child.err.find("Switch TEST_FILE_ONLY: value 'nine' is not valid"),
              std::string::npos)
        << child.err;
    EXPECT_NE(child.err.find("Switch TEST_FLAG: value 'maybe' is not valid"), std::string::npos)
        << child.err;
}

TEST_F(SwitchRegistryTest, AppliedSettingsKeepTheirOrder)
{
    VellocConfig config;
    // The same name is recorded twenty times; each call must add its own entry, from "NAME=0" to
    // "NAME=19", instead of replacing the earlier one.
    for (int i = 0; i < 20; ++i)
        config.recordSetting("NAME", std::to_string(i).c_str());
    std::vector<std::string> texts = applied(config);
    ASSERT_EQ(texts.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(texts[(size_t)i], "NAME=" + std::to_string(i));
}

TEST_F(SwitchRegistryTest, ErrorManagerSwitchesFollowTheirFlags)
{
    bool savedShow = SHOW_WARNINGS;
    SHOW_WARNINGS = false;
    // This goes through the global configuration and changes real settings, so the test saves the
    // old value and puts it back at the end.
    EXPECT_EQ(vellocConfig->setSwitch("SHOW_WARNINGS", "yes", CONFIG_SOURCE_ENVIRONMENT), 1);
    EXPECT_TRUE(SHOW_WARNINGS);
    EXPECT_EQ(vellocConfig->setSwitch("SHOW_WARNINGS", "no", CONFIG_SOURCE_FILE), 1);
    EXPECT_FALSE(SHOW_WARNINGS);
    // Known but not accepted from a file: the call returns 1 and the flag stays false.
    EXPECT_EQ(vellocConfig->setSwitch("LOG_IN_LOCAL_LANG", "yes", CONFIG_SOURCE_FILE), 1);
    EXPECT_FALSE(LOG_IN_LOCAL_LANG);
    EXPECT_EQ(vellocConfig->setSwitch("ALLOW_NATIVE_COREDUMPS", "y", CONFIG_SOURCE_ENVIRONMENT), 1);
    EXPECT_TRUE(ALLOW_NATIVE_COREDUMPS);
    ALLOW_NATIVE_COREDUMPS = false;
    SHOW_WARNINGS = savedShow;
}

TEST_F(SwitchRegistryTest, ResetPutsTextDefaultsBack)
{
    // Keeps the pointer as well as the text, because the reset has to bring back the original
    // default string and not an equal copy.
    char* before = LOGFILE_PATH;
    EXPECT_EQ(vellocConfig->setSwitch("LOGFILE_PATH", "/tmp/logs", CONFIG_SOURCE_FILE), 1);
    EXPECT_STREQ(LOGFILE_PATH, "/tmp/logs");
    vellocConfig->resetAllSwitches();
    EXPECT_STREQ(LOGFILE_PATH, "/var/opt/heliart/log");
    EXPECT_EQ(LOGFILE_PATH, before) << "the default text itself";
    EXPECT_STREQ(SUPPORT_EMAIL_ADDRESS, "Orvane Support.");
}

TEST_F(SwitchRegistryTest, EnvironmentEntriesApplyWhereAllowedAndStayUnchanged)
{
    ChildResult child = runInChild([] {
        SHOW_WARNINGS = false;
        LOGFILE_STREAM = 0;
        // The entries are writable arrays, as envp demands. Two of them are printed after the call
        // to show that parsing left their text whole, including the equals sign.
        char show[] = "HELIART_CFG_SHOW_WARNINGS=y";
        // Names are matched with their case, so this entry finds no switch and LOGFILE_STREAM
        // stays 0.
        char lower[] = "HELIART_CFG_logfile_stream=2";
        char refused[] = "HELIART_CFG_LOGFILE_PATH=/tmp/elsewhere";
        char unknown[] = "HELIART_CFG_NOT_A_SWITCH=1";
        char noEquals[] = "HELIART_CFG_SHOW_WARNINGS";
        char other[] = "PATH=/bin";
        char* envp[] = {show, lower, refused, unknown, noEquals, other, nullptr};
        applyEnvironmentSwitches(envp);
        printf("%d %u %s|%s|%s|", SHOW_WARNINGS ? 1 : 0, LOGFILE_STREAM, LOGFILE_PATH, show,
               refused);
        for (const AppliedSetting* s = vellocConfig->appliedSettings(); s != nullptr; s = s->next)
            printf("%s;", s->text);
    });
    // The refused LOGFILE_PATH keeps its default yet still appears among the applied settings. The
    // lower-case, unknown, incomplete and unprefixed entries leave no record.
    EXPECT_EQ(child.out, "1 0 /var/opt/heliart/log|HELIART_CFG_SHOW_WARNINGS=y|"
                         "HELIART_CFG_LOGFILE_PATH=/tmp/elsewhere|SHOW_WARNINGS=y;"
                         "LOGFILE_PATH=/tmp/elsewhere;");
}

TEST_F(SwitchRegistryTest, DebuggerVariablesAreRemovedWhenTheStubDoesNotFollowForks)
{
    ChildResult child = runInChild([] {
        setenv("HELIART_GDB", "1", 1);
        setenv("HELIART_GDB_FOLLOW_FORK", "1", 1);
        // The list passed in is empty, so what is tested here is the removal from the process
        // environment that getenv reads.
        char* envp[] = {nullptr};
        applyEnvironmentSwitches(envp);
        printf("%s ", getenv("HELIART_GDB") ? "kept" : "gone");
        // The first call leaves HELIART_GDB in place; with the stub enabled, the second must
        // remove both variables, which gives "kept gone gone".
        ENABLE_GDB_STUB = true;
        applyEnvironmentSwitches(envp);
        printf("%s %s", getenv("HELIART_GDB") ? "kept" : "gone",
               getenv("HELIART_GDB_FOLLOW_FORK") ? "kept" : "gone");
    });
    EXPECT_EQ(child.out, "kept gone gone");
}
