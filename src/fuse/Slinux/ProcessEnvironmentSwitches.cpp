// Storage of the process environment's loader switches.
#include "fuse/Slinux/ProcessEnvironmentSwitches.h"

char* FU_LD_LIBRARY_PATH = nullptr;
char* FU_LD_PRELOAD_OVERRIDE = nullptr;
