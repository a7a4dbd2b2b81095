// Variables that configure the user-mode emulator the translator may run under.
#include "platform/HostEmulatorVariables.h"

#include <string.h>

bool isHostEmulatorVariable(const char* name)
{
    static const char kPrefix[] = "QEMU_";
    return name != nullptr && strncmp(name, kPrefix, sizeof kPrefix - 1) == 0;
}
