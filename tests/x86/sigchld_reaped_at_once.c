/* SIGCHLD ignored, or with SA_NOCLDWAIT (at its default or with a handler): a child that ends is
 * reaped at once, before any wait, so that it is gone (kill finds no process, ps and /proc show
 * no zombie); a handler finds nothing left to wait for. A call blocked meanwhile is not cut
 * short where the signal is not handled. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile int handlerWaited = -2;

static void onChild(int signo)
{
    (void)signo;
    int saved = errno;
    handlerWaited = waitpid(-1, NULL, WNOHANG) < 0 && errno == ECHILD ? -1 : 0;
    errno = saved;
}

/* 1 once the process is gone; 0 while it stays (a zombie answers kill). */
static int isGone(pid_t pid)
{
    const struct timespec pause = {0, 10000000L};
    for (int i = 0; i < 500; ++i) {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return 1;
        nanosleep(&pause, NULL);
    }
    return 0;
}

static void pauseFor(long milliseconds)
{
    struct timespec pause = {0, milliseconds * 1000000L};
    nanosleep(&pause, NULL);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    const struct {
        const char* name;
        void (*handler)(int);
        int flags;
    } dispositions[] = {
        {"SIG_IGN", SIG_IGN, 0},
        {"SIG_DFL with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"handler with SA_NOCLDWAIT", onChild, SA_NOCLDWAIT | SA_RESTART},
    };
    for (unsigned i = 0; i < sizeof dispositions / sizeof dispositions[0]; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = dispositions[i].handler;
        action.sa_flags = dispositions[i].flags;
        sigaction(SIGCHLD, &action, NULL);
        handlerWaited = -2;
        int ends[2];
        if (pipe(ends) != 0)
            return 1;
        /* One child ends at once while this process reads from a pipe the other writes later. */
        pid_t quick = fork();
        if (quick == 0)
            _exit(0);
        pid_t writer = fork();
        if (writer == 0) {
            pauseFor(100);
            if (write(ends[1], "x", 1) != 1)
                _exit(1);
            _exit(0);
        }
        close(ends[1]);
        char byte = 0;
        ssize_t got = read(ends[0], &byte, 1);
        int readError = got < 0 ? errno : 0;
        close(ends[0]);
        printf("%s: read %d (%s), quick child gone %d, writer gone %d", dispositions[i].name,
               (int)got, readError ? strerror(readError) : "no error", isGone(quick),
               isGone(writer));
        if (dispositions[i].handler == onChild)
            printf(", handler's wait found none: %d", handlerWaited == -1);
        printf("\n");
    }
    return 0;
}
