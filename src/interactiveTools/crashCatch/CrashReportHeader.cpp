// The sections both entries start with: time, product, custom settings, machine, arguments and
// environment.
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashReportState.h"

#include "configuration/VellocConfig.h"
#include "configuration/VersionTexts.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/Slinux/LinuxEnvironment.h"

#include <stdarg.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>

// Writes the opening sections of a crash report as text through crashPrintf, which hands them to
// the log file handler unless output is switched off. writeReportHeader sets the order: crash time
// and version, then the applied settings, the machine, and last the arguments and environment.
// Until subjectReady is set, the environment comes from the host's environ instead of the two
// lists of processEnvironment. Where values may not be written, environment entries shrink to
// their names.
extern char** environ;

namespace {

const char* const kProduct = "heliart";

// The shared log file is readable by every user of the machine: values can hold secrets, so
// there only the names are written.
bool valuesMayBeWritten()
{
    return LOGFILE_STREAM != LOG_TO_SHARED_FILE;
}

void writeEntry(const char* entry)
{
    if (valuesMayBeWritten()) {
        crashPrintf("%s\n", entry);
        return;
    }
    // The entry is cut at its first '=': "PATH=/bin" gives length 4 and prints PATH. An entry with
    // no '=' is printed whole.
    const char* equals = strchr(entry, '=');
    const int length = equals != nullptr ? int(equals - entry) : int(strlen(entry));
    crashPrintf("%.*s\n", length, entry);
}

void writeList(const EnvVariableList& list)
{
    for (EnvVariableList::Node* node = list.head(); node != nullptr; node = node->next) {
        const EnvVariable* v = node->variable;
        // A variable without a value is listed by name alone even where values are allowed, so no
        // null pointer reaches %s.
        if (valuesMayBeWritten() && v->value != nullptr)
            crashPrintf("%s=%s\n", v->name, v->value);
        else
            crashPrintf("%s\n", v->name);
    }
}

} // namespace

uint8_t crashReportOutput = 1;
uint8_t subjectReady = 0;

bool crashPrintf(const char* format, ...)
{
    // At 0 nothing is formatted or sent to the log, and the caller gets false, just as when the
    // handler's own write reports failure.
    if (crashReportOutput == 0)
        return false;
    va_list args;
    va_start(args, format);
    const bool written = logFileHandler.vprintf(format, args);
    va_end(args);
    return written;
}

void CrashCatch::dumpCustomSettings()
{
    crashPrintf("--- Start of custom settings ---\n");
    if (vellocConfig != nullptr)
        for (const AppliedSetting* s = vellocConfig->appliedSettings(); s != nullptr; s = s->next)
            crashPrintf("%s\n", s->text);
    crashPrintf("--- End of custom settings ---\n\n");
}

void CrashCatch::dumpMachineInformation()
{
    struct utsname name;
    // If uname fails the structure holds nothing usable, so the whole section is left out, markers
    // included.
    if (uname(&name) != 0)
        return;
    crashPrintf("--- Machine information ---\n");
    crashPrintf(" sysname: %s\n nodename: %s\n release: %s\n version: %s\n machine:%s\n",
                name.sysname, name.nodename, name.release, name.version, name.machine);
    crashPrintf("--- End of Machine information ---\n\n");
}

void CrashCatch::dumpArgumentsAndEnvironment()
{
    crashPrintf("--- Arguments ---\n");
    if (vellocConfig != nullptr) {
        crashPrintf("Subject program '%s',\n", vellocConfig->subjectProgramPath != nullptr
                                                   ? vellocConfig->subjectProgramPath
                                                   : "");
        for (int i = 0; vellocConfig->subjectArgv != nullptr && i < vellocConfig->subjectArgc;
             ++i)
            crashPrintf("argv[%d]='%s'\n", i, vellocConfig->subjectArgv[i]);
    }
    crashPrintf("\n--- End of Arguments ---\n\n");
    crashPrintf("--- Environment ---\n");
    if (subjectReady != 0) {
        writeList(processEnvironment.subjectList());
        crashPrintf("\n--- Target Environment ---\n");
        writeList(processEnvironment.targetList());
    } else {
        // The host's environ has no count; a null pointer ends it, and the array itself may be
        // null.
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            writeEntry(*entry);
    }
    crashPrintf("--- End of environment ---\n\n");
}

void CrashCatch::writeReportHeader()
{
    crashPrintf("\n--- CRASH REPORT ---\n");
    const time_t now = time(nullptr);
    // ctime_r needs room for at least 26 bytes. Its text already ends in a newline, so a blank
    // line follows the time.
    char when[32];
    crashPrintf("\tCrash time: %s\n", ctime_r(&now, when) != nullptr ? when : "");
    crashPrintf("\n--- %s information ---\n%s\n%s\n--- End %s information ---\n\n", kProduct,
                getVersionText(), buildTimeText, kProduct);
    dumpCustomSettings();
    dumpMachineInformation();
    dumpArgumentsAndEnvironment();
}
