// The report hooks of the lower floors and their standard-error fallback.
#include "utility/ReportHooks.h"

#include "utility/Utility.h"

#include <stdio.h>

// Sends reports and log text to the installed hooks, or to standard error while a hook is null. An
// installed report hook alone decides what follows a report.
ReportHooks reportHooks = {nullptr, nullptr};

void reportThroughHooks(SeverityLevel severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (reportHooks.report != nullptr) {
        reportHooks.report(severity, format, args);
        va_end(args);
        return;
    }
    vdprintf(2, format, args);
    va_end(args);
    dprintf(2, "\n");
    // Without a hook, anything but a warning ends the process with status 1.
    if (severity != SEVERITY_WARNING)
        Utility::terminateProcess(1);
}

void logThroughHooks(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (reportHooks.logText != nullptr)
        reportHooks.logText(format, args);
    else
        vdprintf(2, format, args);
    va_end(args);
}
