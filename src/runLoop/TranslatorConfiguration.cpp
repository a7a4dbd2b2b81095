// The configuration sequence: start-up values, the host's byte-order answer, the command line,
// the configuration file, the environment and the fix-ups between them.
#include "runLoop/CommandLine.h"
#include "runLoop/StartupSwitchValues.h"
#include "runLoop/TranslatorStartup.h"

#include "configuration/CFParser.h"
#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "fuse/Slinux/HostEndianProbe.h"
#include "fuse/common/BaseFuse.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "utility/pools/PoolErrors.h"

#include <libintl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>

#ifndef HELIART_CONFIGURATION_FILE
// A build can define its own path and so replace this one.
#define HELIART_CONFIGURATION_FILE "/etc/opt/heliart/config"
#endif

int (*startupEndianProbe)() = probeHostEndianControl;
// The test program's main changes this before start-up, so it has to stay a variable.
ConfigSource environmentSettingSource = CONFIG_SOURCE_ENVIRONMENT;

const char* configurationFile = HELIART_CONFIGURATION_FILE;

void setUpConfiguration(int argc, char** argv, char** envp)
{
    // Has to come first, since it would overwrite anything a later source had set.
    setDefaultSwitchValues();
    startupEndianProbe();
    struct stat st;
    // A missing file is no error: the flag is simply not set here. It is tested only after the
    // command line has been parsed.
    if (stat(configurationFile, &st) == 0) {
        vellocConfig->configurationFilePath = strdup(configurationFile);
        if (vellocConfig->configurationFilePath == nullptr)
            reportPoolExhausted();
        vellocConfig->readConfigurationFile = true;
    }
    parseTranslatorCommandLine(argc, argv, envp);
    if (vellocConfig->readConfigurationFile) {
        CFParser parser(vellocConfig->configurationFilePath, vellocConfig);
        parser.parseConfigFile();
    }
    vellocConfig->applyPostReadFixups();
    // Decided before the environment is applied, so a DYNAMIC_LE given there comes too late for
    // this test.
    if (DYNAMIC_LE && littleEndianProcessAvailable)
        switchToLittleEndianExecution();
    // A set-ID start takes nothing from an environment that its caller chose.
    if (!secureStartFlag)
        applyEnvironmentSwitches(envp, environmentSettingSource);
    // Follows the last source, so its forced values win: PRECISE_MODE, for instance, turns
    // DEAD_CODE_ELIMINATION_LEVEL from 2 to 0.
    vellocConfig->applyFinalFixups();
    setlocale(LC_ALL, "");
    bindtextdomain("heliart", LOCALISATION_FILES_DIR);
    textdomain("heliart");
    // Copies switches into their run-time words, so it needs their final values.
    vellocConfig->applyRunModeSwitches();
}
