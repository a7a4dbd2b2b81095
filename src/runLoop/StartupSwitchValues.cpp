// Start-up values: what the translator runs with when nothing is configured. Switches that the
// table leaves out keep their static values.
#include "runLoop/StartupSwitchValues.h"
#include "runLoop/loop/TranslationControlSwitches.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "configuration/ConfigSwitch.h"
#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

bool TARGET_CODE_EVENT_COUNTERS = false;
bool DYNAMIC_EXEC_COUNT = false;
bool DEMANGLE_BACKTRACE_SW = false;

uint8_t sharedCacheBuildsAllowed = 0;
uint8_t codeGeneratorPreciseAtomics = 0;

namespace {

ConfigSwitchRecord diagnosticsSwitches[] = {
    {"TARGET_CODE_EVENT_COUNTERS", &TARGET_CODE_EVENT_COUNTERS, &ConfigHandler::boolConfigSwitch,
     0},
    {"DYNAMIC_EXEC_COUNT", &DYNAMIC_EXEC_COUNT, &ConfigHandler::boolConfigSwitch, 0},
    {"DEMANGLE_BACKTRACE_SW", &DEMANGLE_BACKTRACE_SW, &ConfigHandler::boolConfigSwitch, 0},
    {nullptr, nullptr, nullptr, 0},
};

ConfigSwitchGroupRegistration diagnosticsRegistration(diagnosticsSwitchGroup,
                                                      diagnosticsSwitches);

constexpr uint32_t kX87Precision64BitPlus = 2;
constexpr uint32_t kX87ConstantToDoubleExponent = 2;

void setErrorReportingValues()
{
    LOG_IN_LOCAL_LANG = false;
    SHOW_WARNINGS = false;
    // Through the registry, so that the handler keeps its own copy of the text.
    setSwitchInGroup(&errorReportingSwitchGroup, "LOCALISATION_FILES_DIR", "/opt/heliart/locale",
                     CONFIG_SOURCE_PROGRAM);
}

void setTranslationControlValues()
{
    TRANSLATION_THRESHOLD = 10;
    TRIGGER_THRESHOLD = 4500;
    EXECUTION_THRESHOLD = 100;
    GROUP_BLOCKS_MAX_MEMBERS = 50;
    COMPUTED_SUCCESSOR_SHORTCUTS = false;
    NON_COMPUTED_SUCCESSOR_SHORTCUTS = false;
    PROLOGUE_LOADS_POLICY = 0;
    SELF_CHECKING_CODE_ALLOWS_EB = false;
    SELF_CHECKING_CODE_ALLOWS_GB = true;
    INTER_BLOCK_REG_MAPPING = false;
    DEAD_CODE_ELIMINATION_LEVEL = 2;
    PARTIAL_DEAD_CODE_NCB = 1;
    PARTIAL_DEAD_CODE_CJ = 1;
}

void setRunModeValues()
{
    SYNC_ON_STACK_ACCESSES = false;
    ZVD_HINTS = true;
    MEMORY_CONSISTENCY_MODE = 0;
    DYNAMIC_MEMORY_CONSISTENCY = true;
    ALLOW_EXCLUSIVE_MODE = true;
    THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
    NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 1000;
    X86_INTERPRETER_TURBO = true;
}

void setTranslationDataValues()
{
    ARMAGEDDON_MODE = 0;
    SINGLE_PARTITION = false;
    ALLOW_SHARED_CACHE_BUILDS = true;
    ALLOW_SHARED_CACHE_USAGE = true;
    SBC_CACHE_METHOD = 3;
    LOAD_BLOCKSTORES_IN_ADVANCE = true;
    MAP_MSC_REGIONS_ON_DEMAND = true;
    MAX_VOLATILE_BLOCKSTORE_SIZE = 262144000; // 250 MiB
}

void setCodeGeneratorValues()
{
    DYNAMIC_PRECISE_EXCEPTIONS = true;
    IR_MODIFIER_BB = true;
    IR_MODIFIER_GB = true;
    PE_CODE_REDUCTION = false;
    codeGeneratorPreciseAtomics = 0;
}

void setX87Values()
{
    X87_PRECISION_TYPE = kX87Precision64BitPlus;
    X87_FILD_MODE = 0;
    X87_80BIT_CONST_TO_DOUBLE_MODE = kX87ConstantToDoubleExponent;
}

} // namespace

void setDefaultSwitchValues()
{
    setErrorReportingValues();
    setTranslationControlValues();
    setRunModeValues();
    setTranslationDataValues();
    setCodeGeneratorValues();
    // The front end's and IR passes' values, the aliasing switches among them.
    setFrontEndDefaultSwitchValues();
    setX87Values();
    setFuseDefaultSwitchValues();
}

void switchToLittleEndianExecution()
{
    // In this order: the IR's load/store form first, the code generator's last, so that no
    // reader sees a mixed state between the IR and the code it is turned into.
    subjectMemoryByteSwapped = 0;
    runLittleEndian = 1;
    codeGenerationLittleEndian = 1;
    swapMode = SWAP_MODE_BYTE_REVERSED;
    statusWordStoreMode = 0;
}

void VellocConfig::applyPostReadFixups()
{
    if (!LOAD_STORE_COMPLEX_ALIASING && !LOAD_STORE_ALIASING_LAL && !LOAD_STORE_ALIASING_LAS &&
        !LOAD_STORE_ALIASING_SAL && !LOAD_STORE_ALIASING_SAS)
        LOAD_STORE_ALIASING = false;
}

namespace {

// Settings that cannot work by design: refused before the program starts, rather than giving
// it a crash or wrong results later.
struct UnsupportedSettings {
    bool (*chosen)();
    const char* message;
};

const UnsupportedSettings kUnsupportedSettings[] = {
    // The classic exception mechanism cannot take a thread out of generated code: the first
    // stop of another thread (a consistency-mode change, code written under a running thread)
    // would end the process by the translator's own signal.
    {[] { return !PRECISE_MODE && !DYNAMIC_PRECISE_EXCEPTIONS; },
     "DYNAMIC_PRECISE_EXCEPTIONS=n needs PRECISE_MODE=y: without precise exceptions threads "
     "cannot be stopped in generated code"},
    // One partition over the whole space takes no notice of code writes: code the program
    // rewrites would go on running as first translated.
    {[] { return SINGLE_PARTITION; },
     "SINGLE_PARTITION=y is not supported: code the program writes would not be translated "
     "again"},
};

} // namespace

void VellocConfig::applyFinalFixups()
{
    for (const UnsupportedSettings& refusal : kUnsupportedSettings) {
        if (refusal.chosen())
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "VellocConfig::applyFinalFixups:%s\n",
                                             refusal.message);
    }
    if (TRIGGER_THRESHOLD < 0)
        TRIGGER_THRESHOLD = 0x7fffffff;
    if (PRECISE_MODE) {
        LOAD_STORE_ALIASING_SAS = false;
        DEAD_CODE_ELIMINATION_LEVEL = 0;
        PARTIAL_DEAD_CODE_NCB = 0;
        PARTIAL_DEAD_CODE_CJ = 0;
        INTER_BLOCK_REG_MAPPING = false;
        LOAD_STORE_ALIASING = false;
        LOAD_STORE_COMPLEX_ALIASING = false;
        LOAD_STORE_ALIASING_LAL = false;
        LOAD_STORE_ALIASING_LAS = false;
        LOAD_STORE_ALIASING_SAL = false;
    }
}

void VellocConfig::applyRunModeSwitches()
{
    sharedCacheBuildsAllowed = ALLOW_SHARED_CACHE_BUILDS ? 1 : 0;
    memoryConsistencyMode = uint32_t(MEMORY_CONSISTENCY_MODE);
}
