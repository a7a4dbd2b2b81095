// The system-call entry hook of translated code.
#include "irConstructor/Sx86/X86SystemCallEntry.h"

SubstituteRoutine syscallInterruptRoutine = nullptr;
