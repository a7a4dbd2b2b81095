// The one entry of every report: a warning is logged and returns, an error ends the process.
#ifndef HELIART_ERRORMANAGER_TAMBER_ERRORREPORTERTAMBER_H
#define HELIART_ERRORMANAGER_TAMBER_ERRORREPORTERTAMBER_H

#include "errorManager/common/ErrorType.h"
#include "errorManager/common/ReportState.h"

#include <stdarg.h>
#include <stddef.h>

class ErrorReporterTamber {
public:
    // Writes "heliart <label>:[PID:nnnnn]:<message>\n" to the log. Severity 0 writes only while
    // SHOW_WARNINGS is on and returns; any other severity never returns (status 1).
    // `type` is not used.
    static void reportError(SeverityLevel severity, ErrorType type, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // The same with the arguments in a va_list: the lower floors' report hook.
    static void vreportError(SeverityLevel severity, const char* format, va_list args);

    // Composes the line of reportError into `buffer` (at most size - 1 bytes, always
    // terminated) and returns its length. The message may be cut; the newline is kept.
    static size_t composeLine(char* buffer, size_t size, const char* label, const char* format,
                              va_list args);
};

// Points the lower floors' report hooks at reportError and the log; done as the program starts.
void installErrorManagerReportHooks();

#endif
