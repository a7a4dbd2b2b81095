#include "fuse/Slinux-Sx86/CoreFileGenerator.h"

// STAND-IN: the x86 core image is not built yet, so no generator exists and no core file is
// written; the default action itself still follows.
CoreFileGenerator* createCoreFileGenerator()
{
    return nullptr;
}
