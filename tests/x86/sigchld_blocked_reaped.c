/* SIGCHLD blocked while it is ignored or has SA_NOCLDWAIT: a child that ends is reaped at once
 * all the same (kill finds no process, a wait none), and the signal is pending unless ignored:
 * a handler runs once the mask opens, sigwaitinfo takes it. Also with the action set while the
 * signal is already blocked. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile int handled;
static void onChild(int signo)
{
    (void)signo;
    ++handled;
}

/* 1 once the process is gone; 0 while it stays (a zombie answers kill). Every case expects it
 * gone, so the wait may be long: a loaded machine can take seconds to end a process. */
static int isGone(pid_t pid)
{
    const struct timespec pause = {0, 10000000L};
    for (int i = 0; i < 1000; ++i) {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return 1;
        nanosleep(&pause, NULL);
    }
    return 0;
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    const struct {
        const char* name;
        void (*handler)(int);
        int flags;
        int actionWhileBlocked;
        int waitForSignal;
    } cases[] = {
        {"SIG_IGN", SIG_IGN, 0, 0, 0},
        {"SIG_DFL with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT, 0, 0},
        {"handler with SA_NOCLDWAIT", onChild, SA_NOCLDWAIT, 0, 0},
        {"handler with SA_NOCLDWAIT set while blocked", onChild, SA_NOCLDWAIT, 1, 0},
        {"sigwaitinfo, handler with SA_NOCLDWAIT", onChild, SA_NOCLDWAIT, 0, 1},
    };
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = cases[i].handler;
        action.sa_flags = cases[i].flags;
        if (!cases[i].actionWhileBlocked)
            sigaction(SIGCHLD, &action, NULL);
        sigprocmask(SIG_BLOCK, &set, 0);
        if (cases[i].actionWhileBlocked)
            sigaction(SIGCHLD, &action, NULL);
        handled = 0;
        pid_t pid = fork();
        if (pid == 0)
            _exit(3);
        int taken = 0;
        if (cases[i].waitForSignal) {
            siginfo_t info;
            taken = sigwaitinfo(&set, &info);
        }
        int gone = isGone(pid);
        sigset_t pending;
        sigpending(&pending);
        errno = 0;
        int waited = waitpid(-1, 0, WNOHANG);
        int error = errno;
        sigprocmask(SIG_UNBLOCK, &set, 0);
        printf("%s: taken %d, gone while blocked %d, pending %d, waitpid %d %s, handler ran %d\n",
               cases[i].name, taken, gone, sigismember(&pending, SIGCHLD), waited,
               error ? strerror(error) : "", handled);
        signal(SIGCHLD, SIG_DFL);
    }
    return 0;
}
