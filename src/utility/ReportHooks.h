// Reports and log text from the floors below the error manager (the utilities and the
// configuration). The error manager fills the hooks as the program starts; while they are
// empty a report goes to standard error as it stands, and an error still ends the process
// with status 1.
#ifndef HELIART_UTILITY_REPORTHOOKS_H
#define HELIART_UTILITY_REPORTHOOKS_H

#include "utility/SeverityLevel.h"

#include <stdarg.h>

struct ReportHooks {
    // Logs a report line; a warning returns, any other severity never returns.
    void (*report)(SeverityLevel severity, const char* format, va_list args);
    // Writes text to the log as it stands, without a report line's prefix.
    void (*logText)(const char* format, va_list args);
};

extern ReportHooks reportHooks;

void reportThroughHooks(SeverityLevel severity, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void logThroughHooks(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
