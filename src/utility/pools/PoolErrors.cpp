// The reports of the pooled containers, through the error reporter.
#include "utility/pools/PoolErrors.h"

#include "utility/ReportHooks.h"

#include <cstdlib>

void reportPoolExhausted()
{
    reportThroughHooks(SEVERITY_ERROR, "MemoryPool::addArray:Failed to allocate memory");
    std::abort(); // not reached: an error-severity report ends the process
}

void reportPoolWarning(const char* message)
{
    reportThroughHooks(SEVERITY_WARNING, "%s", message);
}
