// The error functions behind the null-target-code entries, and the entries' addresses.
#include "errorManager/tamber/NullTargetCodeEntries.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

extern "C" {
// Defined in NullTargetCodeEntries.S.
extern const uint32_t nullTargetCodeErrorEntry[];
// The entries are declared as arrays so that their names yield the address of the first
// instruction word. Declared as pointers, they would make the compiler load that word and use it
// as an address.
extern const uint32_t nullTargetCodeErrorEntryLE[];
extern const uint32_t nullTargetCodeBorderGuardErrorEntry[];
extern const uint32_t nullTargetCodeBorderGuardErrorEntryLE[];

// C linkage keeps the symbol unmangled, so assembly can reach it by this plain name. Nothing
// follows the report, so never returning depends on reportError not coming back.
void execNullTargetCodeError()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "execNullTargetCodeError:Error");
}

void execNullTargetCodeBorderGuardEntryBlockError()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "execNullTargetCodeBorderGuardEntryBlockError:Error");
}
}

// The result is the address of raw code for generated code to branch to, not a C++ function to
// call.
const void* NullTargetCodeEntries::errorEntry() { return nullTargetCodeErrorEntry; }
const void* NullTargetCodeEntries::errorEntryLE() { return nullTargetCodeErrorEntryLE; }
const void* NullTargetCodeEntries::borderGuardErrorEntry()
{
    return nullTargetCodeBorderGuardErrorEntry;
}
const void* NullTargetCodeEntries::borderGuardErrorEntryLE()
{
    return nullTargetCodeBorderGuardErrorEntryLE;
}
