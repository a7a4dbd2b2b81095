// The error manager's switch variables and their registration.
#include "errorManager/tamber/ErrorManagerSwitches.h"

#include "configuration/ConfigSwitch.h"

// Holds the error manager's switch variables with their defaults and describes them in one table:
// name, variable, the handler for its type, and flags for the sources of its value. A static
// object registers the table with the configuration before main runs.
static const char kDefaultLogPath[] = "/var/opt/heliart/log";
static const char kDefaultSupportAddress[] = "Orvane Support.";

const char* const kProductShortName = "heliart";

bool LOG_IN_LOCAL_LANG = false;
char* LOCALISATION_FILES_DIR = nullptr;
uint32_t LOGFILE_STREAM = LOG_TO_PROCESS_FILE;
// The default is a constant array behind a const_cast: its text must not be written or freed
// through this pointer.
char* LOGFILE_PATH = const_cast<char*>(kDefaultLogPath);
bool SHOW_WARNINGS = true;
char* SUPPORT_EMAIL_ADDRESS = const_cast<char*>(kDefaultSupportAddress);

// These handlers are given the default text; LOCALISATION_FILES_DIR, whose default is null, uses
// the plain string handler.
static const ConfigHandler::StringConfigSwitchFunctor logPathHandler(kDefaultLogPath);
static const ConfigHandler::StringConfigSwitchFunctor supportAddressHandler(kDefaultSupportAddress);

// The row of null pointers closes the table, so new switches go above it.
static ConfigSwitchRecord errorReportingSwitches[] = {
    {"LOG_IN_LOCAL_LANG", &LOG_IN_LOCAL_LANG, &ConfigHandler::boolConfigSwitch, 0},
    {"LOCALISATION_FILES_DIR", &LOCALISATION_FILES_DIR, &ConfigHandler::stringConfigSwitch,
     CONFIG_FROM_FILE},
    {"LOGFILE_STREAM", &LOGFILE_STREAM, &ConfigHandler::intConfigSwitch,
     CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"LOGFILE_PATH", &LOGFILE_PATH, &logPathHandler, CONFIG_FROM_FILE},
    {"SHOW_WARNINGS", &SHOW_WARNINGS, &ConfigHandler::boolConfigSwitch,
     CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"SUPPORT_EMAIL_ADDRESS", &SUPPORT_EMAIL_ADDRESS, &supportAddressHandler, 0},
    {nullptr, nullptr, nullptr, 0},
};

static ConfigSwitchGroupRegistration registration(errorReportingSwitchGroup,
                                                  errorReportingSwitches);
