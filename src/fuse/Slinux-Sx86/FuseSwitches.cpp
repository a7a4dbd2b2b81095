// The process environment's switch variables, their registration and start-up defaults.
#include "fuse/Slinux-Sx86/FuseSwitches.h"

#include "configuration/ConfigSwitch.h"
#include "zvDaemon/client/ChannelDebug.h"

namespace {
// Each of kWorldRootStatic, kInterpreterRootStatic and kHeliartDirectory is used twice, as a
// switch's initial value and as the argument of that switch's string handler. Keep both uses on
// the same array, since equal text elsewhere would be a different pointer. kWorldRootDefault is no
// initial value and arrives only through setFuseDefaultSwitchValues.
const char kWorldRootStatic[] = "";
const char kWorldRootDefault[] = "/i386";
const char kInterpreterRootStatic[] = "";
const char kHeliartDirectory[] = "/opt/heliart";
}  // namespace

bool FU_OPT_CRASH_CATCH = true;
uint32_t FU_OPT_STRACE = 0;
bool FU_OPT_STRACE_COLOUR = false;
bool FU_OPT_STRACE_PID = false;
bool FU_OPT_STRACE_NEWLINE = false;
// The cast only fits the variable's type: the text behind it is a const array, so replace the
// pointer and never write through it or free it.
char* FU_OPT_SUBJECT_WORLD_ROOT = const_cast<char*>(kWorldRootStatic);
// Whole 64-bit words that cover the bit count: 318 / 64 + 1 gives 5 words, room for 320 bits.
// FU_DEBUG_FOR, sized the same way, gets 5 / 64 + 1 = 1 word.
uint64_t FU_DUMP_STRACE_FOR[kStraceCallBits / 64 + 1] = {};
char* FU_INTERPRETER_FSROOT = const_cast<char*>(kInterpreterRootStatic);
// Null until configured, as is the preload override below, while the other string switches start
// out pointing at text; readers have to test for null.
char* FU_LD_LIBRARY_PATH = nullptr;
char* FU_LD_PRELOAD_OVERRIDE = nullptr;
// Holds 100 only until setFuseDefaultSwitchValues stores 2000.
uint32_t FU_PROC_MS_TIMEOUT = 100;
char* FU_OPT_HELIART = const_cast<char*>(kHeliartDirectory);
uint32_t FU_DEBUG_LEVEL = 0;
uint64_t FU_DEBUG_FOR[kDebugForBits / 64 + 1] = {};
bool FU_NO_SECURE_PATHS = false;
bool FU_MERGE_PASSWD_FILES = false;
bool FU_HAVE_SEPARATE_PASSWORDS = false;
bool FU_HAVE_SEPARATE_RESOLV_CONF_FILES = false;

static const ConfigHandler::StringConfigSwitchFunctor worldRootHandler(kWorldRootStatic);
static const ConfigHandler::StringConfigSwitchFunctor interpreterRootHandler(
    kInterpreterRootStatic);
static const ConfigHandler::StringConfigSwitchFunctor heliartDirectoryHandler(kHeliartDirectory);
static const ConfigHandler::Bitfield64ConfigSwitchFunctor straceCallsHandler(kStraceCallBits);
static const ConfigHandler::Bitfield64ConfigSwitchFunctor debugForHandler(kDebugForBits);

// One column takes the addresses of bools, integers, pointers and bit arrays, so the handler
// beside each address must match the variable's type. The bit arrays go in without an ampersand
// because the array name already yields its first word. The all-null row ends the table and must
// stay last.
static ConfigSwitchRecord subjectEnvironmentSwitches[] = {
    {"FU_OPT_CRASH_CATCH", &FU_OPT_CRASH_CATCH, &ConfigHandler::boolConfigSwitch, 0},
    {"FU_OPT_STRACE", &FU_OPT_STRACE, &ConfigHandler::intConfigSwitch, 0},
    {"FU_OPT_STRACE_COLOUR", &FU_OPT_STRACE_COLOUR, &ConfigHandler::boolConfigSwitch, 0},
    {"FU_OPT_STRACE_PID", &FU_OPT_STRACE_PID, &ConfigHandler::boolConfigSwitch, 0},
    {"FU_OPT_STRACE_NEWLINE", &FU_OPT_STRACE_NEWLINE, &ConfigHandler::boolConfigSwitch, 0},
    {"FU_OPT_SUBJECT_WORLD_ROOT", &FU_OPT_SUBJECT_WORLD_ROOT, &worldRootHandler,
     CONFIG_FROM_FILE},
    {"FU_DUMP_STRACE_FOR", FU_DUMP_STRACE_FOR, &straceCallsHandler, 0},
    {"FU_INTERPRETER_FSROOT", &FU_INTERPRETER_FSROOT, &interpreterRootHandler, 0},
    {"FU_LD_LIBRARY_PATH", &FU_LD_LIBRARY_PATH, &ConfigHandler::stringConfigSwitch, 0},
    {"FU_LD_PRELOAD_OVERRIDE", &FU_LD_PRELOAD_OVERRIDE, &ConfigHandler::stringConfigSwitch, 0},
    {"FU_PROC_MS_TIMEOUT", &FU_PROC_MS_TIMEOUT, &ConfigHandler::intConfigSwitch, 0},
    {"FU_OPT_HELIART", &FU_OPT_HELIART, &heliartDirectoryHandler, CONFIG_FROM_FILE},
    {"FU_DEBUG_LEVEL", &FU_DEBUG_LEVEL, &ConfigHandler::intConfigSwitch, 0},
    {"FU_DEBUG_FOR", FU_DEBUG_FOR, &debugForHandler, 0},
    {"FU_NO_SECURE_PATHS", &FU_NO_SECURE_PATHS, &ConfigHandler::boolConfigSwitch, 0},
    {"FU_MERGE_PASSWD_FILES", &FU_MERGE_PASSWD_FILES, &ConfigHandler::boolConfigSwitch,
     CONFIG_FROM_FILE},
    {"FU_HAVE_SEPARATE_PASSWORDS", &FU_HAVE_SEPARATE_PASSWORDS,
     &ConfigHandler::boolConfigSwitch, CONFIG_FROM_FILE},
    {"FU_HAVE_SEPARATE_RESOLV_CONF_FILES", &FU_HAVE_SEPARATE_RESOLV_CONF_FILES,
     &ConfigHandler::boolConfigSwitch, CONFIG_FROM_FILE},
    {nullptr, nullptr, nullptr, 0},
};

static ConfigSwitchGroupRegistration registration(subjectEnvironmentSwitchGroup,
                                                  subjectEnvironmentSwitches);

// The daemon channel and the signal code read the request time-out and the debug switches
// through these addresses.
static const bool channelSwitchesInstalled =
    (installChannelSwitches(ChannelSwitches{&FU_PROC_MS_TIMEOUT, &FU_DEBUG_LEVEL, FU_DEBUG_FOR}),
     true);

// Run this before any configured values are applied, because it overwrites the time-out and the
// merge switch unconditionally. The name string must match its row in the table; the compiler does
// not check that.
void setFuseDefaultSwitchValues()
{
    // Set through the registry so that the text is owned like a value read from the file.
    setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_OPT_SUBJECT_WORLD_ROOT",
                     kWorldRootDefault, CONFIG_SOURCE_PROGRAM);
    FU_PROC_MS_TIMEOUT = 2000;
    FU_MERGE_PASSWD_FILES = true;
}
