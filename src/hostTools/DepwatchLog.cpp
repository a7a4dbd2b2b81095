// depwatch's log and its runs of the dependency checker.
#include "hostTools/DepwatchLog.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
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

namespace {

// Starts the checker with its standard output on a pipe: the path is one program's name,
// handed to execv, never a command line that a shell would split or expand (the install root
// comes from the configuration file). A file the kernel cannot execute (no "#!" line) is read
// by /bin/sh as a script, as a shell started it before. Returns the pipe's reading end, or -1.
int startChecker(const char* checkerPath, pid_t* child)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    *child = fork();
    if (*child < 0) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    if (*child == 0) {
        if (ends[1] != STDOUT_FILENO) {
            if (dup2(ends[1], STDOUT_FILENO) < 0)
                _exit(127);
        } else if (fcntl(STDOUT_FILENO, F_SETFD, 0) != 0) {
            _exit(127);
        }
        char* const argv[] = {const_cast<char*>(checkerPath), nullptr};
        execv(checkerPath, argv);
        if (errno == ENOEXEC) {
            char* const shell[] = {const_cast<char*>("sh"), const_cast<char*>(checkerPath),
                                   nullptr};
            execv("/bin/sh", shell);
        }
        _exit(127);
    }
    close(ends[1]);
    return ends[0];
}

} // namespace

void runDependencyChecker(const char* checkerPath)
{
    pid_t child = -1;
    int reading = startChecker(checkerPath, &child);
    if (reading < 0) {
        log(gettext("Unable to run dependency checker"));
        return;
    }
    char piece[1025];
    for (;;) {
        ssize_t got = read(reading, piece, 1024);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // A piece is what fread gave: up to 1024 bytes, fewer only at the end.
        size_t filled = size_t(got);
        while (filled < 1024) {
            ssize_t more = read(reading, piece + filled, 1024 - filled);
            if (more < 0 && errno == EINTR)
                continue;
            if (more <= 0)
                break;
            filled += size_t(more);
        }
        piece[filled] = '\0';
        log(piece);
        if (filled < 1024)
            break;
    }
    close(reading);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
