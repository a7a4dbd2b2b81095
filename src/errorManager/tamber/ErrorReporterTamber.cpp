// Report lines: compose on the caller's stack, write once, end the process after an error.
#include "errorManager/tamber/ErrorReporterTamber.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "errorManager/tamber/ReportOutputHandlers.h"
#include "utility/BoundedText.h"
#include "utility/ReportHooks.h"
#include "utility/Utility.h"

#include <libintl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static constexpr size_t kLineSize = 4096;

size_t ErrorReporterTamber::composeLine(char* buffer, size_t size, const char* label,
                                        const char* format, va_list args)
{
    size_t formatLength = strlen(format);
    bool addNewline = formatLength == 0 || format[formatLength - 1] != '\n';
    // With a newline to add, one byte is kept for it so that a cut line still ends the line.
    BoundedText text(buffer, addNewline ? size - 1 : size);
    text.append("%s %s:[PID:%05d]:", kProductShortName, label, (int)getpid());
    text.vappend(format, args);
    size_t length = text.length();
    if (addNewline)
        buffer[length++] = '\n';
    buffer[length] = '\0';
    return length;
}

static void writeQuietly(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logFileHandler.vwrite(format, args);
    va_end(args);
}

void ErrorReporterTamber::reportError(SeverityLevel severity, ErrorType, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreportError(severity, format, args);
    va_end(args);
}

void ErrorReporterTamber::vreportError(SeverityLevel severity, const char* format, va_list args)
{
    bool logIsFile = LOGFILE_STREAM != LOG_TO_STDOUT && LOGFILE_STREAM != LOG_TO_STDERR;
    bool translate = !logIsFile || LOG_IN_LOCAL_LANG;
    if (severity == SEVERITY_WARNING && !SHOW_WARNINGS)
        return;

    const char* label = severity == SEVERITY_WARNING ? gettext("Warning") : gettext("Error");
    const char* message = translate ? gettext(format) : format;

    char line[kLineSize];
    composeLine(line, sizeof line, label, message, args);

    // The composed line is written as text: a percent sign from an argument stays literal.
    if (severity == SEVERITY_WARNING) {
        writeQuietly("%s", line);
        return;
    }
    if (logFileHandler.printf("%s", line))
        finishErrorReport();
    Utility::terminateProcess(1);
}

static void logTextThroughLogFile(const char* format, va_list args)
{
    logFileHandler.vprintf(format, args);
}

void installErrorManagerReportHooks()
{
    reportHooks.report = ErrorReporterTamber::vreportError;
    reportHooks.logText = logTextThroughLogFile;
}

// The utilities and the configuration report through the error manager from the start.
static const bool reportHooksInstalled = (installErrorManagerReportHooks(), true);
