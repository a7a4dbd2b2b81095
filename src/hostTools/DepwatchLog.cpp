// depwatch's log and its runs of the dependency checker.
#include "hostTools/DepwatchLog.h"

#include <fcntl.h>
#include <libintl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

const char* logDirectory = "/var/opt/heliart/log/";

} // namespace

void setDepwatchLogDirectory(const char* directory) { logDirectory = directory; }

void log(const char* message)
{
    char path[4200];
    snprintf(path, sizeof(path), "%s/dependency_check.log", logDirectory);
    // Appending, and never through a planted link.
    int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        openlog("depwatch", LOG_PID | LOG_PERROR, LOG_USER);
        syslog(LOG_ERR, gettext("Error opening log file: %s."), path);
        closelog();
        return;
    }
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "[%02d/%02d/%04d %02d:%02d:%02d] ", local.tm_mday,
             local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    size_t stampLength = strlen(stamp);
    size_t messageLength = strlen(message);
    char line[64 + 1025];
    memcpy(line, stamp, stampLength);
    size_t copied = messageLength < 1024 ? messageLength : 1024;
    memcpy(line + stampLength, message, copied);
    line[stampLength + copied] = '\n';
    (void)!write(descriptor, line, stampLength + copied + 1);
    close(descriptor);
}

void runDependencyChecker(const char* checkerPath)
{
    FILE* output = popen(checkerPath, "r");
    if (output == nullptr) {
        log(gettext("Unable to run dependency checker"));
        return;
    }
    char piece[1025];
    size_t got;
    while ((got = fread(piece, 1, 1024, output)) > 0) {
        piece[got] = '\0';
        log(piece);
    }
    pclose(output);
}
