// Variables that configure the user-mode emulator the translator may run under.
#include "platform/HostEmulatorVariables.h"

#include <string.h>

bool isHostEmulatorVariable(const char* name)
{
    static const char kPrefix[] = "QEMU_";
    if (name == nullptr)
        return false;
    // The emulator's glib reads G_SLICE (its allocator of small blocks).
    return strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 || strcmp(name, "G_SLICE") == 0;
}
