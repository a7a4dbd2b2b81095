// heliart-daemon's log file and the reporter that the shared configuration code reports
// through in the daemon.
#ifndef HELIART_DAEMON_DAEMONLOG_H
#define HELIART_DAEMON_DAEMONLOG_H

#include "utility/SeverityLevel.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stddef.h>
#include <time.h>

class DaemonLog {
public:
    static constexpr size_t kMessageSize = 1024;
    static constexpr long kRotateSize = 1048576;
    static constexpr time_t kStampInterval = 5;
    typedef time_t (*Clock)();

    DaemonLog();
    // The file to write; until set, messages go to the system log.
    void setPath(const char* path);
    // Opens the file now (start-up wants to know whether it can); false on failure.
    bool open();
    int descriptor() const { return descriptor_; }
    // Keeps the log's descriptor across the closing of every descriptor at start-up.
    void setClock(Clock clock) { clock_ = clock; }
    void write(const char* format, va_list args);
    void writePlain(const char* text);
    // Forgets the descriptor and the stamp (tests).
    void reset();

private:
    bool openLocked();
    void rotateIfLarge();

    pthread_mutex_t mutex_;
    const char* path_;
    int descriptor_;
    time_t lastStamp_;
    bool stamped_;
    Clock clock_;
};

extern DaemonLog daemonLogFile;

void daemonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether the `count`th message dropped of one kind and sender is to be logged: the first and
// then one in ten thousand, so that a flood of them cannot fill and turn over the log.
inline bool dropWorthLogging(uint64_t count)
{
    return count == 1 || count % 10000 == 0;
}
// Logs "heliart-daemon Warning|Error:[PID:nnnnn]:message"; any severity but a warning then
// ends the daemon with status 1.
void daemonReportError(SeverityLevel severity, const char* format, va_list args);
// Points the shared code's report hooks at the daemon's log.
void installDaemonReportHooks();

#endif
