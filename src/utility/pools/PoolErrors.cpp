// The reports of the pooled containers, through the error reporter.
#include "utility/pools/PoolErrors.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <cstdlib>

void reportPoolExhausted()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "MemoryPool::addArray:Failed to allocate memory");
    std::abort(); // not reached: an error-severity report ends the process
}

void reportPoolWarning(const char* message)
{
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL, "%s", message);
}
