// Report lines: compose on the caller's stack, write once, end the process after an error.
#include "errorManager/tamber/ErrorReporterTamber.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "errorManager/tamber/ReportOutputHandlers.h"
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
    size_t room = addNewline ? size - 1 : size;
    int prefix = snprintf(buffer, room, "%s %s:[PID:%05d]:", kProductShortName, label,
                          (int)getpid());
    size_t length = prefix < 0 ? 0 : (size_t)prefix;
    if (length >= room)
        length = room - 1;
    int message = vsnprintf(buffer + length, room - length, format, args);
    if (message > 0)
        length += (size_t)message < room - length ? (size_t)message : room - length - 1;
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
    bool logIsFile = LOGFILE_STREAM != LOG_TO_STDOUT && LOGFILE_STREAM != LOG_TO_STDERR;
    bool translate = !logIsFile || LOG_IN_LOCAL_LANG;
    if (severity == SEVERITY_WARNING && !SHOW_WARNINGS)
        return;

    const char* label = severity == SEVERITY_WARNING ? gettext("Warning") : gettext("Error");
    const char* message = translate ? gettext(format) : format;

    char line[kLineSize];
    va_list args;
    va_start(args, format);
    composeLine(line, sizeof line, label, message, args);
    va_end(args);

    // The composed line is written as text: a percent sign from an argument stays literal.
    if (severity == SEVERITY_WARNING) {
        writeQuietly("%s", line);
        return;
    }
    if (logFileHandler.printf("%s", line))
        finishErrorReport();
    Utility::terminateProcess(1);
}
