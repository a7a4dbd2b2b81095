// The instruction list's compile-time checks, compiled once.
#include "targetInterpreter/PPCInstructionSlots.h"
