/* Signals a process sends to itself at their default action: those x86 ignores change nothing,
 * the others end the process by that signal (no core file: the driver turns them off). Each
 * runs in a child, whose end the parent reports. A signal whose handler was set and taken away
 * again reaches the translator's own default action; one never handled may stay with the host. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static void unused(int signo)
{
    printf("handler ran for signal %d\n", signo);
}

static void sendToSelf(int signo, int handledBefore)
{
    if (handledBefore) {
        signal(signo, unused);
        signal(signo, SIG_DFL);
    }
    kill(getpid(), signo);
    printf("  still here after signal %d\n", signo);
    fflush(stdout);
}

static void inChild(int signo, int handledBefore)
{
    printf("signal %d%s:\n", signo, handledBefore ? " after a handler" : "");
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        const int ignored[] = {SIGCHLD, SIGCONT, SIGURG, SIGWINCH};
        for (unsigned i = 0; i < sizeof ignored / sizeof ignored[0]; ++i)
            sendToSelf(ignored[i], handledBefore);
        sendToSelf(signo, handledBefore);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        printf("  ended by signal %d%s\n", WTERMSIG(status), WCOREDUMP(status) ? " (core)" : "");
    else
        printf("  exited with %d\n", WEXITSTATUS(status));
}

int main(void)
{
    const int fatal[] = {SIGTERM, SIGHUP, SIGUSR1, SIGQUIT, SIGABRT};
    for (unsigned i = 0; i < sizeof fatal / sizeof fatal[0]; ++i) {
        inChild(fatal[i], 0);
        inChild(fatal[i], 1);
    }
    return 0;
}
