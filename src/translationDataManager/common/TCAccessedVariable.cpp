// The function text of a shared variable's report.
#include "translationDataManager/common/TCAccessedVariable.h"

#include <stdio.h>

// Shortens an assignment's signature for the report; other text comes back as the caller's
// pointer, and snprintf cuts the result at `size` bytes.
const char* assignmentSignature(const char* prettyFunction, char* buffer, size_t size)
{
    static const char kPrefix[] = "TCAccessedVariable<T>& ";
    if (strncmp(prettyFunction, kPrefix, sizeof kPrefix - 1) != 0) {
        return prettyFunction;
    }
    snprintf(buffer, size, "T& %s", prettyFunction + sizeof kPrefix - 1);
    return buffer;
}
