// The debug manager and its switch group.
#include "configuration/SubjectDebugManager.h"

#include "configuration/ConfigSwitch.h"
#include "utility/ReportHooks.h"
#include "utility/SpinLock.h"

// Holds the debugger and crash switches with their starting values and enters them in the debug
// manager's switch group during static initialisation. The constructor reads ENABLE_GDB_STUB once,
// so that switch must be set before the manager is created for its message to appear.
SubjectDebugManager* subjectDebugManager = nullptr;
uint32_t crashReportLock = 0;

static const char kDefaultSerialPort[] = "/dev/ttyS1";

bool ENABLE_GDB_STUB = false;
bool GDB_STUB_FOLLOW_FORK = false;
// The const_cast only fits the switch's type; the array is constant and must not be written
// through this pointer.
char* GDB_STUB_SERIAL_PORT = const_cast<char*>(kDefaultSerialPort);
uint32_t GDB_STUB_TCP_PORT = 0;
uint32_t GDB_STUB_DEBUG = 0;
bool GDB_STUB_ATTACH = false;
bool ALLOW_NATIVE_COREDUMPS = false;
bool CATCH_CRASH = true;

// Must be given the same array the variable starts with: the handler knows its default by address
// and would otherwise free static storage on the first set or reset.
static const ConfigHandler::StringConfigSwitchFunctor serialPortHandler(kDefaultSerialPort);

// Flags of 0 leave a switch to the program source alone; requests from the file or the environment
// are refused.
static ConfigSwitchRecord debugManagerSwitches[] = {
    {"ENABLE_GDB_STUB", &ENABLE_GDB_STUB, &ConfigHandler::boolConfigSwitch, 0},
    {"GDB_STUB_FOLLOW_FORK", &GDB_STUB_FOLLOW_FORK, &ConfigHandler::boolConfigSwitch, 0},
    {"GDB_STUB_SERIAL_PORT", &GDB_STUB_SERIAL_PORT, &serialPortHandler, 0},
    {"GDB_STUB_TCP_PORT", &GDB_STUB_TCP_PORT, &ConfigHandler::intConfigSwitch, 0},
    {"GDB_STUB_DEBUG", &GDB_STUB_DEBUG, &ConfigHandler::intConfigSwitch, 0},
    {"GDB_STUB_ATTACH", &GDB_STUB_ATTACH, &ConfigHandler::boolConfigSwitch, 0},
    {"ALLOW_NATIVE_COREDUMPS", &ALLOW_NATIVE_COREDUMPS, &ConfigHandler::boolConfigSwitch,
     CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"CATCH_CRASH", &CATCH_CRASH, &ConfigHandler::boolConfigSwitch, 0},
    {nullptr, nullptr, nullptr, 0},
};

static ConfigSwitchGroupRegistration registration(debugManagerSwitchGroup, debugManagerSwitches);

SubjectDebugManager::SubjectDebugManager() : flag_(0), lockWord_(0)
{
    // Clears the lock word, so the manager must not be constructed while a crash report holds it.
    crashReportLock = 0;
    if (ENABLE_GDB_STUB)
        reportThroughHooks(SEVERITY_ERROR,
                           "SubjectDebugManager::SubjectDebugManager:GDB Stub not enabled, but "
                           "switched on, recompile with GDB_STUB=1\n");
    SpinLock::init(&lockWord_);
}
