// The daemon's log. Messages are appended under a lock; a log past 1 MiB is moved aside (one
// old log is kept) and a new one begun, so nothing is written over.
#include "daemon/DaemonLog.h"

#include "utility/ReportHooks.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// Writes the daemon's messages to one append-only file, opened on first use, and falls back to the
// system log when it cannot be opened. Formatted messages and error reports all end in writePlain,
// which holds the mutex while it opens, stamps, writes and rotates. The report hooks bring the
// shared code's messages the same way.
DaemonLog daemonLogFile;

namespace {

time_t wallClock() { return time(nullptr); }

} // namespace

DaemonLog::DaemonLog()
    : path_(nullptr), descriptor_(-1), lastStamp_(0), stamped_(false), clock_(wallClock)
{
    pthread_mutex_init(&mutex_, nullptr);
}

// Only the pointer is kept, so the string must outlive its use by the log.
void DaemonLog::setPath(const char* path) { path_ = path; }

void DaemonLog::reset()
{
    pthread_mutex_lock(&mutex_);
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
    stamped_ = false;
    pthread_mutex_unlock(&mutex_);
}

bool DaemonLog::open()
{
    pthread_mutex_lock(&mutex_);
    bool opened = descriptor_ >= 0 || openLocked();
    pthread_mutex_unlock(&mutex_);
    return opened;
}

// The caller holds mutex_; taking it again here would block the thread on itself.
bool DaemonLog::openLocked()
{
    if (path_ == nullptr || path_[0] == '\0')
        return false;
    // Never through a planted link; appending keeps every earlier message.
    descriptor_ = ::open(path_, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    return descriptor_ >= 0;
}

void DaemonLog::rotateIfLarge()
{
    struct stat status;
    // A log of exactly 1048576 bytes stays; one byte more moves it aside.
    if (fstat(descriptor_, &status) != 0 || status.st_size <= kRotateSize)
        return;
    char aside[4200];
    snprintf(aside, sizeof(aside), "%s.old", path_);
    // rename replaces an earlier ".old" file, which is why a single old log remains. If the
    // reopening below fails, descriptor_ stays -1 and the next message tries again.
    rename(path_, aside);
    close(descriptor_);
    descriptor_ = -1;
    openLocked();
}

void DaemonLog::write(const char* format, va_list args)
{
    char message[kMessageSize];
    // Longer messages are cut to 1023 bytes and the terminator.
    vsnprintf(message, sizeof(message), format, args);
    writePlain(message);
}

void DaemonLog::writePlain(const char* text)
{
    pthread_mutex_lock(&mutex_);
    if (descriptor_ < 0 && !openLocked()) {
        pthread_mutex_unlock(&mutex_);
        // The text goes in as an argument because it may itself contain percent signs.
        syslog(LOG_DEBUG, "%s", text);
        return;
    }
    time_t now = clock_();
    // With a stamp written at second 100, a message at 105 gets none and one at 106 gets a new
    // one.
    if (!stamped_ || now - lastStamp_ > kStampInterval) {
        struct tm local;
        char stamp[64];
        localtime_r(&now, &local);
        // asctime_r ends its text with a newline, so the stamp stands on a line of its own.
        asctime_r(&local, stamp);
        (void)!::write(descriptor_, stamp, strlen(stamp));
        lastStamp_ = now;
        stamped_ = true;
    }
    size_t length = strnlen(text, kMessageSize - 1);
    (void)!::write(descriptor_, text, length);
    rotateIfLarge();
    pthread_mutex_unlock(&mutex_);
}

void daemonLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    daemonLogFile.write(format, args);
    va_end(args);
}

void daemonReportError(SeverityLevel severity, const char* format, va_list args)
{
    char line[4096];
    int used = snprintf(line, sizeof(line), "%s %s:[PID:%05d]:", "heliart-daemon",
                        severity == SEVERITY_WARNING ? "Warning" : "Error", getpid());
    if (used < 0)
        used = 0;
    vsnprintf(line + used, sizeof(line) - used, format, args);
    size_t length = strlen(line);
    // Adds the missing newline only if it and the terminator still fit in the buffer.
    if ((length == 0 || line[length - 1] != '\n') && length + 1 < sizeof(line)) {
        line[length] = '\n';
        line[length + 1] = '\0';
    }
    daemonLogFile.writePlain(line);
    // The line is written before the exit, so the log shows why the daemon ended.
    if (severity != SEVERITY_WARNING)
        exit(1);
}

namespace {

void logTextHook(const char* format, va_list args) { daemonLogFile.write(format, args); }

} // namespace

void installDaemonReportHooks()
{
    reportHooks.report = daemonReportError;
    reportHooks.logText = logTextHook;
}
