// The Linux rules for the subject's environment on the first launch of an exec chain.
#include "fuse/Slinux/LinuxEnvironment.h"

#include "fuse/Slinux-Sx86/FuseSwitches.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Shapes the environment that the subject sees. A first launch inherits the target's variables,
// applies the library path switch and drops the variables that describe the host; each launch then
// applies the library path and preload switches. An unset or empty switch changes nothing.
LinuxX86Environment processEnvironment;

namespace {

bool hasValue(const char* text)
{
    return text && text[0] != '\0';
}

// The host describes itself in these; the subject must not see a PowerPC machine.
const char* const kHostDescriptionVariables[] = {"HELIART_LAUNCHED", "CPU", "HOSTTYPE",
                                                 "MACHTYPE"};

} // namespace

LinuxEnvironment::~LinuxEnvironment() {}

LinuxX86Environment::~LinuxX86Environment() {}

void LinuxEnvironment::prepareSubjectEnvironment(bool firstLaunch)
{
    if (firstLaunch) {
        inheritTargetVariables();
        if (hasValue(FU_LD_LIBRARY_PATH)) {
            setVariable(subject_, "LD_LIBRARY_PATH", FU_LD_LIBRARY_PATH, true);
        }
        for (const char* name : kHostDescriptionVariables) {
            removeVariable(subject_, name);
        }
    }
    if (hasValue(FU_LD_LIBRARY_PATH)) {
        setVariable(subject_, "LD_LIBRARY_PATH", FU_LD_LIBRARY_PATH, false);
    }
    if (!hasValue(FU_LD_PRELOAD_OVERRIDE)) {
        return;
    }
    // An override already contained in the subject's list is left alone, so repeated launches do
    // not append it again.
    const char* preload = getVariable(subject_, "LD_PRELOAD");
    if (!hasValue(preload)) {
        setVariable(subject_, "LD_PRELOAD", FU_LD_PRELOAD_OVERRIDE, true);
    } else if (!strstr(preload, FU_LD_PRELOAD_OVERRIDE)) {
        // The 2 covers the space and the closing NUL: "a.so" and "b.so" need 4 + 4 + 2 = 10 bytes.
        size_t size = strlen(preload) + strlen(FU_LD_PRELOAD_OVERRIDE) + 2;
        char* joined = (char*)malloc(size);
        // Without memory the subject keeps its own list.
        if (joined) {
            snprintf(joined, size, "%s %s", preload, FU_LD_PRELOAD_OVERRIDE);
            setVariable(subject_, "LD_PRELOAD", joined, true);
            free(joined);
        }
    }
}
