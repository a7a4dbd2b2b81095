// The catalogue's message handlers: log with location, warning log, standard error, plain log,
// print once.
#ifndef HELIART_ERRORMANAGER_TAMBER_REPORTOUTPUTHANDLERS_H
#define HELIART_ERRORMANAGER_TAMBER_REPORTOUTPUTHANDLERS_H

#include "errorManager/common/ReportHandlers.h"

// "heliart Error:[PID:nnnnn]:'<function>' Line:<n>: <message>\n"; after a good write the crash
// report (when enabled) and the "[Error: 0013]" notice.
class LogOutputHandler : public ReportOutputHandler {
public:
    void voutput(const ReportState& state, const char* format, va_list args) override;
};

// The message as it is, into the log, only while SHOW_WARNINGS is on.
class WarningLogOutputHandler : public ReportOutputHandler {
public:
    void voutput(const ReportState& state, const char* format, va_list args) override;
};

// "[heliart] <message>\n" on standard error, in one write.
class StderrOutputHandler : public ReportOutputHandler {
public:
    void voutput(const ReportState& state, const char* format, va_list args) override;
};

// The message as it is, into the log.
class PlainLogOutputHandler : public ReportOutputHandler {
public:
    void voutput(const ReportState& state, const char* format, va_list args) override;
};

// A warning-log message that is written once per distinct text.
class PrintOnceOutputHandler : public ReportOutputHandler {
public:
    PrintOnceOutputHandler() : printed_(nullptr) {}
    void voutput(const ReportState& state, const char* format, va_list args) override;

private:
    struct PrintedText {
        char* text;
        PrintedText* next;
    };
    // Grows without a lock: new texts are pushed by compare-and-swap.
    PrintedText* printed_;
};

extern LogOutputHandler logOutputHandler;
extern WarningLogOutputHandler warningLogOutputHandler;
extern StderrOutputHandler stderrOutputHandler;
extern PlainLogOutputHandler plainLogOutputHandler;
extern PrintOnceOutputHandler printOnceOutputHandler;

// The crash report driver (CrashCatch::reportCrash); null until the crash report is linked in.
extern void (*crashReportDriver)();

// What follows an error line that reached the log: the crash report (when the debug manager
// exists and a driver is installed), then the "[Error: 0013]" notice.
void finishErrorReport();

#endif
