// The configuration sequence: start-up values, the fix-ups, the environment and the switch to
// little-endian generated code, each run in a child of its own.
#include "ChildRun.h"

#include "runLoop/StartupSwitchValues.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/TranslatorStartup.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux/HostEndianProbe.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// One switch and the value it must hold, as text for the report.
struct Expected {
    const char* name;
    // A function and not a value, because the table is built in the test process while the switch
    // has to be read in the child, after configuration.
    std::function<long long()> read;
    long long value;
};

// Builds one entry from the switch's own name. The lambda reads the global when called, and the
// casts bring bool, signed and unsigned switches to one type for comparison.
#define VALUE(name, v) {#name, [] { return (long long)(name); }, (long long)(v)}

// Empty text means that every switch matches. Otherwise each mismatch gives a line such as
// "SHOW_WARNINGS=0 (expected 1)", and a test that expects empty output shows those lines in its
// failure.
std::string mismatches(const std::vector<Expected>& table)
{
    std::string text;
    for (const Expected& e : table)
        if (e.read() != e.value)
            text += std::string(e.name) + "=" + std::to_string(e.read()) + " (expected " +
                    std::to_string(e.value) + ")\n";
    return text;
}

// Runs the configuration sequence on the given environment, without a configuration file
// unless one is named, then prints what `table` finds wrong.
ChildResult configureAndCheck(std::vector<std::string> environment,
                              const std::vector<Expected>& table,
                              const char* file = "/nonexistent/heliart/config",
                              ConfigSource environmentSource = CONFIG_SOURCE_ENVIRONMENT,
                              std::vector<std::string> arguments = {"/bin/p"})
{
    // The file, the source and the settings are changed in the child only, so no case sees
    // another's configuration. The table is checked after setUpConfiguration returns; when
    // start-up refuses the settings and ends the process, nothing is printed, and the status has
    // to be checked too.
    return runInChild([&] {
        configurationFile = file;
        environmentSettingSource = environmentSource;
        FakeArguments args(arguments);
        FakeEnvironment env(environment);
        setUpConfiguration(args.argc(), args.argv(), env.envp());
        printf("%s", mismatches(table).c_str());
    });
}

TEST(StartupValues, WithoutFileOrEnvironment)
{
    // The path switches hold text, so their entries read the strcmp() result and expect 0, which
    // means equal. The last two entries check run-time copies rather than the switches themselves;
    // memoryConsistencyMode, for one, starts out as MEMORY_CONSISTENCY_MODE.
    const std::vector<Expected> table = {
        VALUE(LOG_IN_LOCAL_LANG, 0),
        VALUE(SHOW_WARNINGS, 0),
        {"LOCALISATION_FILES_DIR",
         [] { return (long long)strcmp(LOCALISATION_FILES_DIR, "/opt/heliart/locale"); }, 0},
        VALUE(TRANSLATION_THRESHOLD, 10),
        VALUE(TRIGGER_THRESHOLD, 4500),
        VALUE(EXECUTION_THRESHOLD, 100),
        VALUE(GROUP_BLOCKS_MAX_MEMBERS, 50),
        VALUE(COMPUTED_SUCCESSOR_SHORTCUTS, 0),
        VALUE(NON_COMPUTED_SUCCESSOR_SHORTCUTS, 0),
        VALUE(PROLOGUE_LOADS_POLICY, 0),
        VALUE(SELF_CHECKING_CODE_ALLOWS_EB, 0),
        VALUE(SELF_CHECKING_CODE_ALLOWS_GB, 1),
        VALUE(INTER_BLOCK_REG_MAPPING, 0),
        VALUE(DEAD_CODE_ELIMINATION_LEVEL, 2),
        VALUE(PARTIAL_DEAD_CODE_NCB, 1),
        VALUE(PARTIAL_DEAD_CODE_CJ, 1),
        VALUE(SYNC_ON_STACK_ACCESSES, 0),
        VALUE(ZVD_HINTS, 1),
        VALUE(MEMORY_CONSISTENCY_MODE, 0),
        VALUE(DYNAMIC_MEMORY_CONSISTENCY, 1),
        VALUE(ALLOW_EXCLUSIVE_MODE, 1),
        VALUE(THREADS_ALLOWED_IN_AFFINITY_MODE, 3),
        VALUE(NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS, 1000),
        VALUE(X86_INTERPRETER_TURBO, 1),
        VALUE(ARMAGEDDON_MODE, 0),
        VALUE(SINGLE_PARTITION, 0),
        VALUE(ALLOW_SHARED_CACHE_BUILDS, 1),
        VALUE(ALLOW_SHARED_CACHE_USAGE, 1),
        VALUE(SBC_CACHE_METHOD, 3),
        VALUE(LOAD_BLOCKSTORES_IN_ADVANCE, 1),
        VALUE(MAP_MSC_REGIONS_ON_DEMAND, 1),
        VALUE(MAX_VOLATILE_BLOCKSTORE_SIZE, 262144000),
        VALUE(DYNAMIC_PRECISE_EXCEPTIONS, 1),
        VALUE(IR_MODIFIER_BB, 1),
        VALUE(IR_MODIFIER_GB, 1),
        VALUE(PE_CODE_REDUCTION, 0),
        VALUE(FE_EXTENDED_BLOCK, 1),
        VALUE(FE_OPT_FLAGS, 1),
        VALUE(FE_OPT_REGS, 0),
        VALUE(FE_OPT_MAXINSTRUCTIONS, 200),
        VALUE(FE_ENABLE_SEGMENT_LIMIT_CHECKING, 0),
        VALUE(FE_ENABLE_LEAVE_STATE_FALLBACK, 1),
        VALUE(FE_80BIT_IR, 1),
        VALUE(FE_X87_FAST_STSW, 1),
        VALUE(X87_LAZY_FSTSW_AX, 1),
        VALUE(LOAD_STORE_ALIASING, 1),
        VALUE(LOAD_STORE_COMPLEX_ALIASING, 0),
        VALUE(LOAD_STORE_ALIASING_LAL, 1),
        VALUE(LOAD_STORE_ALIASING_LAS, 1),
        VALUE(LOAD_STORE_ALIASING_SAL, 0),
        VALUE(LOAD_STORE_ALIASING_SAS, 1),
        VALUE(LOAD_STORE_ALIASING_MAX_SHIFTS, 2),
        VALUE(X87_PRECISION_TYPE, 2),
        VALUE(X87_FILD_MODE, 0),
        VALUE(X87_80BIT_CONST_TO_DOUBLE_MODE, 2),
        {"FU_OPT_SUBJECT_WORLD_ROOT",
         [] { return (long long)strcmp(FU_OPT_SUBJECT_WORLD_ROOT, "/i386"); }, 0},
        VALUE(FU_PROC_MS_TIMEOUT, 2000),
        VALUE(FU_MERGE_PASSWD_FILES, 1),
        VALUE(codeGeneratorPreciseAtomics, 0),
        // Switches the start-up values leave at their static values.
        VALUE(FAST_EXIT, 1),
        VALUE(DYNAMIC_LE, 1),
        VALUE(PRECISE_MODE, 0),
        VALUE(INTERPRET_ONLY, 0),
        VALUE(GROUP_BLOCKS_MAX_NO, -1),
        VALUE(BB_TARGET_CODE_STORE_SIZE, 128),
        VALUE(TARGET_CODE_EVENT_COUNTERS, 0),
        VALUE(DYNAMIC_EXEC_COUNT, 0),
        VALUE(DEMANGLE_BACKTRACE_SW, 0),
        // The run-time copies.
        VALUE(sharedCacheBuildsAllowed, 1),
        VALUE(memoryConsistencyMode, 0),
    };
    // PATH lacks the HELIART_CFG_ prefix, so this environment holds nothing for the configuration
    // to take.
    ChildResult r = configureAndCheck({"PATH=/bin"}, table);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
}

TEST(StartupValues, FileCannotTurnOffTheAliasingKinds)
{
    char path[] = "/tmp/heliart-config-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The three aliasing settings differ in spelling, with spaces, without them and with quotes,
    // so that each form is tried.
    const char text[] = "LOAD_STORE_ALIASING_LAL = n\nLOAD_STORE_ALIASING_LAS=n\n"
                        "LOAD_STORE_ALIASING_SAS = \"n\"\nSHOW_WARNINGS = yes\n";
    // sizeof counts the terminating zero, which must not land in the file.
    ASSERT_EQ(ssize_t(sizeof text - 1), write(fd, text, sizeof text - 1));
    close(fd);
    const std::vector<Expected> table = {
        VALUE(LOAD_STORE_ALIASING_LAL, 1), VALUE(LOAD_STORE_ALIASING_LAS, 1),
        VALUE(LOAD_STORE_ALIASING_SAS, 1), VALUE(LOAD_STORE_ALIASING, 1),
        // The file was read: a switch that allows it changed.
        VALUE(SHOW_WARNINGS, 1)};
    ChildResult r = configureAndCheck({}, table, path);
    // The child has ended by now, since runInChild waits for it, so the file is no longer needed.
    unlink(path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
}

TEST(StartupValues, FixUpsAfterTheEnvironment)
{
    struct Case {
        std::vector<std::string> environment;
        std::vector<Expected> table;
    };
    // A threshold of -1 becomes 2147483647, the largest int, while 0 stays 0. PRECISE_MODE=y
    // clears dead code elimination, register mapping and the aliasing switches, even the ones that
    // the same environment turns on, so the fix-ups must run after the settings are read.
    // MEMORY_CONSISTENCY_MODE=3 must also reach the run-time copy.
    const std::vector<Case> cases = {
        {{"HELIART_CFG_TRIGGER_THRESHOLD=-1"}, {VALUE(TRIGGER_THRESHOLD, 2147483647)}},
        {{"HELIART_CFG_TRIGGER_THRESHOLD=0"}, {VALUE(TRIGGER_THRESHOLD, 0)}},
        {{"HELIART_CFG_PRECISE_MODE=y", "HELIART_CFG_INTER_BLOCK_REG_MAPPING=y",
          "HELIART_CFG_LOAD_STORE_ALIASING_SAL=y", "HELIART_CFG_LOAD_STORE_COMPLEX_ALIASING=y"},
         {VALUE(DEAD_CODE_ELIMINATION_LEVEL, 0), VALUE(PARTIAL_DEAD_CODE_NCB, 0),
          VALUE(PARTIAL_DEAD_CODE_CJ, 0), VALUE(INTER_BLOCK_REG_MAPPING, 0),
          VALUE(LOAD_STORE_ALIASING, 0), VALUE(LOAD_STORE_COMPLEX_ALIASING, 0),
          VALUE(LOAD_STORE_ALIASING_LAL, 0), VALUE(LOAD_STORE_ALIASING_LAS, 0),
          VALUE(LOAD_STORE_ALIASING_SAL, 0), VALUE(LOAD_STORE_ALIASING_SAS, 0)}},
        {{"HELIART_CFG_MEMORY_CONSISTENCY_MODE=3"},
         {VALUE(MEMORY_CONSISTENCY_MODE, 3), VALUE(memoryConsistencyMode, 3)}},
    };
    for (const Case& c : cases) {
        // The test program's way: environment settings count as the program's own.
        ChildResult r = configureAndCheck(c.environment, c.table, "/nonexistent",
                                          CONFIG_SOURCE_PROGRAM);
        // The first setting of the environment labels the case, so no case may have an empty one.
        EXPECT_EQ(0, r.status) << c.environment[0] << r.err;
        EXPECT_EQ("", r.out) << c.environment[0];
    }
}

TEST(StartupValues, ValuesASwitchCannotTakeLeaveItsStartUpValue)
{
    // Each refused with a warning: the run goes on with the start-up value.
    const struct {
        const char* setting;
        Expected expected;
    } cases[] = {
        {"HELIART_CFG_BLOCK_CACHE_SIZE=-1", VALUE(BLOCK_CACHE_SIZE, 4999)},
        {"HELIART_CFG_BLOCK_CACHE_SIZE=0", VALUE(BLOCK_CACHE_SIZE, 4999)},
        {"HELIART_CFG_BLOCK_CACHE_SIZE=0x10000000", VALUE(BLOCK_CACHE_SIZE, 4999)},
        {"HELIART_CFG_SBC_CACHE_METHOD=2", VALUE(SBC_CACHE_METHOD, 3)},
        {"HELIART_CFG_SBC_CACHE_METHOD=-1", VALUE(SBC_CACHE_METHOD, 3)},
        {"HELIART_CFG_MEMORY_CONSISTENCY_MODE=5", VALUE(memoryConsistencyMode, 0)},
        {"HELIART_CFG_MEMORY_CONSISTENCY_MODE=-1", VALUE(memoryConsistencyMode, 0)},
        // Values in range still count.
        {"HELIART_CFG_BLOCK_CACHE_SIZE=1", VALUE(BLOCK_CACHE_SIZE, 1)},
        {"HELIART_CFG_SBC_CACHE_METHOD=1", VALUE(SBC_CACHE_METHOD, 1)},
        {"HELIART_CFG_MEMORY_CONSISTENCY_MODE=4", VALUE(memoryConsistencyMode, 4)},
    };
    // SBC_CACHE_METHOD takes 1 and 3 but not 2, so the accepted values are no plain range.
    // BLOCK_CACHE_SIZE refuses 0, -1 and 0x10000000, which is 268435456, and keeps 4999.
    // MEMORY_CONSISTENCY_MODE takes 4 but neither 5 nor -1; its run-time copy is what is checked.
    for (const auto& c : cases) {
        // Warnings are switched on, yet standard output must stay empty, since it carries only the
        // mismatches.
        ChildResult r = configureAndCheck({c.setting, "HELIART_CFG_SHOW_WARNINGS=y",
                                           "HELIART_CFG_LOGFILE_STREAM=2"},
                                          {c.expected}, "/nonexistent", CONFIG_SOURCE_PROGRAM);
        EXPECT_EQ(0, r.status) << c.setting << r.err;
        EXPECT_EQ("", r.out) << c.setting;
    }
}

TEST(StartupValues, SettingsThatCannotWorkAreRefusedAtStart)
{
    // Without precise exceptions no thread can be taken out of generated code; a single
    // partition takes no notice of code writes.
    const struct {
        const char* setting;
        const char* message;
    } refused[] = {
        {"HELIART_CFG_DYNAMIC_PRECISE_EXCEPTIONS=n",
         "DYNAMIC_PRECISE_EXCEPTIONS=n needs PRECISE_MODE=y"},
        {"HELIART_CFG_SINGLE_PARTITION=y", "SINGLE_PARTITION=y is not supported"},
    };
    for (const auto& c : refused) {
        // The table is empty because the child must end inside setUpConfiguration, with status 1
        // and the message on standard error, before any check is made.
        ChildResult r = configureAndCheck({c.setting}, {}, "/nonexistent", CONFIG_SOURCE_PROGRAM);
        EXPECT_EQ(1, r.status) << c.setting;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Both settings lead to PRECISE_MODE on, which satisfies the condition that the first refused
    // case breaks, so the same DYNAMIC_PRECISE_EXCEPTIONS=n is accepted here.
    for (const char* precise : {"HELIART_CFG_PRECISE_MODE=y", "HELIART_CFG_PRECISE_FROM_START=y"}) {
        ChildResult r = configureAndCheck({"HELIART_CFG_DYNAMIC_PRECISE_EXCEPTIONS=n", precise},
                                          {VALUE(PRECISE_MODE, 1)}, "/nonexistent",
                                          CONFIG_SOURCE_PROGRAM);
        EXPECT_EQ(0, r.status) << precise << r.err;
        EXPECT_EQ("", r.out) << precise;
    }
}

TEST(StartupValues, AliasingGoesOffWithoutAnyKind)
{
    struct Case {
        bool complexKind, lal, las, sal, sas;
        bool aliasing;
    };
    // The first case has every kind off and the others have exactly one on, which shows that each
    // kind alone is enough to keep aliasing.
    const std::vector<Case> cases = {
        {false, false, false, false, false, false}, {true, false, false, false, false, true},
        {false, true, false, false, false, true},   {false, false, true, false, false, true},
        {false, false, false, true, false, true},   {false, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        // Set anew in each round, because the first case leaves it cleared.
        LOAD_STORE_ALIASING = true;
        LOAD_STORE_COMPLEX_ALIASING = c.complexKind;
        LOAD_STORE_ALIASING_LAL = c.lal;
        LOAD_STORE_ALIASING_LAS = c.las;
        LOAD_STORE_ALIASING_SAL = c.sal;
        LOAD_STORE_ALIASING_SAS = c.sas;
        vellocConfig->applyPostReadFixups();
        EXPECT_EQ(c.aliasing, LOAD_STORE_ALIASING);
    }
    // This test changes the switches in the test process itself, so they go back to the front-end
    // defaults before a later test forks a child that inherits them.
    setFrontEndDefaultSwitchValues();
}

TEST(StartupValues, EnvironmentRefusedWhereTheSwitchSaysAndInASecureStart)
{
    // TRIGGER_THRESHOLD may not come from the environment; SHOW_WARNINGS may.
    ChildResult r = configureAndCheck(
        {"HELIART_CFG_TRIGGER_THRESHOLD=7", "HELIART_CFG_SHOW_WARNINGS=y"},
        {VALUE(TRIGGER_THRESHOLD, 4500), VALUE(SHOW_WARNINGS, 1)});
    EXPECT_EQ("", r.out);
    // The -secure word in the hand-over line makes the start a secure one, and SHOW_WARNINGS,
    // accepted just before, now keeps 0.
    r = configureAndCheck({"HELIART_CFG_SHOW_WARNINGS=y"}, {VALUE(SHOW_WARNINGS, 0)},
                          "/nonexistent", CONFIG_SOURCE_ENVIRONMENT,
                          {"-d5", "-secure", "/bin/p", "name", "skip"});
    EXPECT_EQ("", r.out);
    // The same line without -secure takes the setting, so it is the flag and not the hand-over
    // layout that shuts the environment out.
    r = configureAndCheck({"HELIART_CFG_SHOW_WARNINGS=y"}, {VALUE(SHOW_WARNINGS, 1)},
                          "/nonexistent", CONFIG_SOURCE_ENVIRONMENT,
                          {"-d5", "/bin/p", "name", "skip"});
    EXPECT_EQ("", r.out);
}

TEST(StartupValues, DiagnosticsGroupIsRegisteredForTheProgramOnly)
{
    // Runs in a child, so that the changed switch does not reach later tests.
    ChildResult r = runInChild([] {
        // Both calls return 1, so the result does not tell whether the value was taken. Only the
        // switch itself does: it stays 0 for the file and becomes 1 for the program.
        int fromFile = vellocConfig->setSwitch("DYNAMIC_EXEC_COUNT", "y", CONFIG_SOURCE_FILE);
        printf("%d %d", fromFile, int(DYNAMIC_EXEC_COUNT));
        int fromProgram =
            vellocConfig->setSwitch("DEMANGLE_BACKTRACE_SW", "y", CONFIG_SOURCE_PROGRAM);
        printf(" %d %d", fromProgram, int(DEMANGLE_BACKTRACE_SW));
    });
    EXPECT_EQ("1 0 1 1", r.out);
}

// Replaces the probe of the host: it reports through littleEndianProcessAvailable as well as
// through its result, 0 for success.
int answerLittleEndianAvailable()
{
    littleEndianProcessAvailable = 1;
    return 0;
}

// The failing counterpart: a nonzero result with the flag cleared.
int answerNotAvailable()
{
    littleEndianProcessAvailable = 0;
    return 22;
}

TEST(StartupValues, LittleEndianExecutionFollowsTheProbeAndDynamicLe)
{
    struct Case {
        int (*probe)();
        std::vector<std::string> environment;
        bool littleEndian;
    };
    const std::vector<Case> cases = {
        {answerLittleEndianAvailable, {}, true},
        {answerNotAvailable, {}, false},
        // DYNAMIC_LE is read before the environment: only the file or the program decide it.
        {answerLittleEndianAvailable, {"HELIART_CFG_DYNAMIC_LE=n"}, true},
    };
    for (const Case& c : cases) {
        ChildResult r = runInChild([&] {
            configurationFile = "/nonexistent";
            environmentSettingSource = CONFIG_SOURCE_PROGRAM;
            // The probe is replaced before setUpConfiguration runs, so the outcome does not depend
            // on the machine the test runs on.
            startupEndianProbe = c.probe;
            FakeArguments args({"/bin/p"});
            FakeEnvironment env(c.environment);
            setUpConfiguration(args.argc(), args.argv(), env.envp());
            // Five values that must change together: with little-endian execution "0 1 1 2 0" says
            // that subject memory is not byte-swapped, that running and code generation are
            // little-endian, and that swapMode is 2 and statusWordStoreMode 0. Without it every
            // one of the five differs, "1 0 0 1 1".
            printf("%d %d %d %u %d", int(subjectMemoryByteSwapped),
                   int(runLittleEndian), int(codeGenerationLittleEndian), swapMode,
                   int(statusWordStoreMode));
        });
        EXPECT_EQ(c.littleEndian ? "0 1 1 2 0" : "1 0 0 1 1", r.out);
    }
}

} // namespace
