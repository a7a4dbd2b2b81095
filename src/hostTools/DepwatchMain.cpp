// depwatch: detaches, runs the dependency checker once, then again whenever the subject
// world's init-script directory changes.
#include "hostTools/DepwatchConfig.h"
#include "hostTools/DepwatchLog.h"

#include <fcntl.h>
#include <libintl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

char* checkerPath;

void signalHandler(int, siginfo_t*, void*) { runDependencyChecker(checkerPath); }

} // namespace

int main()
{
    pid_t child = fork();
    if (child < 0) {
        log("fork() FAILED");
        return 1;
    }
    if (child > 0)
        return 0;
    setsid();
    (void)!chdir("/");
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        log("Cannot getrlimit(RLIMIT_NOFILE)");
    else
        // The standard descriptors first: a caller reading our output waits for their end, and
        // the rest can be many thousands of calls.
        for (long descriptor = 0; descriptor < static_cast<long>(limit.rlim_cur); descriptor++)
            close(static_cast<int>(descriptor));

    checkerPath = getPathToChecker();
    char* logDirectory = getPathToLogs();
    if (checkerPath == nullptr || logDirectory == nullptr) {
        log(gettext("Failed to allocate memory."));
        return 1;
    }
    setDepwatchLogDirectory(logDirectory);
    runDependencyChecker(checkerPath);

    setlocale(LC_ALL, "");
    char* localeDirectory = getLocaleDir();
    bindtextdomain("heliart", localeDirectory);
    textdomain("heliart");

    int notifySignal = SIGRTMIN + 1;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = signalHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(notifySignal, &action, nullptr);

    char* watched = getInitddir();
    int directory = watched ? open(watched, O_RDONLY | O_CLOEXEC) : -1;
    // Every descriptor was closed, so the directory would become standard input, which the
    // checker's runs would inherit: keep it above the standard three.
    if (directory >= 0 && directory < 3) {
        int moved = fcntl(directory, F_DUPFD_CLOEXEC, 3);
        close(directory);
        directory = moved;
    }
    if (directory >= 0 && fcntl(directory, F_SETSIG, notifySignal) == 0)
        fcntl(directory, F_NOTIFY, DN_MODIFY | DN_CREATE | DN_ATTRIB | DN_MULTISHOT);
    for (;;)
        pause();
}
