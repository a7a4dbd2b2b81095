// The message handlers of the catalogue.
#include "errorManager/tamber/ReportOutputHandlers.h"

#include "configuration/SubjectDebugManager.h"
#include "errorManager/tamber/ErrorCatalogue.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "utility/BoundedText.h"

#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Turns a message format and its arguments into text and sends it to the log file handler or
// straight to standard error. The error, warning and standard-error handlers build a bounded line
// on their own stack first, so one message leaves as one piece. An error line that reached the log
// is followed by finishErrorReport. The print-once handler remembers each new text in a shared
// list and passes it on through the warning handler.
LogOutputHandler logOutputHandler;
WarningLogOutputHandler warningLogOutputHandler;
StderrOutputHandler stderrOutputHandler;
PlainLogOutputHandler plainLogOutputHandler;
PrintOnceOutputHandler printOnceOutputHandler;

static constexpr size_t kLineSize = 4096;

void (*crashReportDriver)() = nullptr;

void finishErrorReport()
{
    if (subjectDebugManager != nullptr && crashReportDriver != nullptr)
        crashReportDriver();
    reportUnexpectedTermination(HELIART_REPORT_STATE(), kProductShortName, logFileHandler.fileName,
                                SUPPORT_EMAIL_ADDRESS);
}

void LogOutputHandler::voutput(const ReportState& state, const char* format, va_list args)
{
    char line[kLineSize];
    // One byte stays free for the newline, which a cut line keeps.
    BoundedText text(line, kLineSize - 1);
    text.append(gettext("%s Error:[PID:%05d]:'%s' Line:%u: "), kProductShortName, (int)getpid(),
                state.functionSignature, state.line);
    text.vappend(format, args);
    size_t length = text.length();
    line[length++] = '\n';
    line[length] = '\0';
    // The finished line goes through "%s", so a percent sign in the message is not read as a
    // conversion. When the write fails, neither crash report nor notice follows.
    if (logFileHandler.printf("%s", line))
        finishErrorReport();
}

static void writeQuietly(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logFileHandler.vwrite(format, args);
    va_end(args);
}

void WarningLogOutputHandler::voutput(const ReportState&, const char* format, va_list args)
{
    if (!SHOW_WARNINGS)
        return;
    // Each warning is a line of its own, written at once so that threads' lines do not mix;
    // one byte stays free for the newline, which a cut line keeps.
    char line[kLineSize];
    BoundedText text(line, kLineSize - 1);
    text.vappend(format, args);
    size_t length = text.length();
    // The length test comes first because an empty message has no last character to look at. "abc"
    // gains a newline, "abc\n" stays as it is, and an empty message becomes a bare newline.
    if (length == 0 || line[length - 1] != '\n')
        line[length++] = '\n';
    line[length] = '\0';
    writeQuietly("%s", line);
}

void StderrOutputHandler::voutput(const ReportState&, const char* format, va_list args)
{
    char line[kLineSize];
    BoundedText text(line, kLineSize - 1);
    text.append("[%s] ", kProductShortName);
    // The format is looked up for translation before the arguments go in, so a translation must
    // keep the same conversions.
    text.vappend(gettext(format), args);
    size_t length = text.length();
    line[length++] = '\n';
    // One write and no stdio lock: safe from a signal handler that interrupted stdio.
    ssize_t ignored = write(2, line, length);
    (void)ignored;
}

void PlainLogOutputHandler::voutput(const ReportState&, const char* format, va_list args)
{
    // The result is dropped, so no crash report or notice follows a plain message.
    logFileHandler.vprintf(format, args);
}

static void writeWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    warningLogOutputHandler.voutput(ReportState{nullptr, nullptr, 0}, format, args);
    va_end(args);
}

void PrintOnceOutputHandler::voutput(const ReportState&, const char* format, va_list args)
{
    // On the heap because a new text stays in the list after the call; only a duplicate is freed.
    char* text = static_cast<char*>(malloc(kLineSize));
    if (text == nullptr)
        return;
    // Texts are compared as cut here, so two messages that differ only after 4095 characters count
    // as one.
    vsnprintf(text, kLineSize, format, args);
    PrintedText* head = __atomic_load_n(&printed_, __ATOMIC_ACQUIRE);
    for (PrintedText* entry = head; entry != nullptr; entry = entry->next) {
        if (strcmp(entry->text, text) == 0) {
            free(text);
            return;
        }
    }
    PrintedText* entry = new PrintedText{text, head};
    // A failed exchange stores the current head in entry->next, so the empty loop retries with the
    // right link.
    while (!__atomic_compare_exchange_n(&printed_, &entry->next, entry, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
    }
    writeWarning("%s", text);
}
