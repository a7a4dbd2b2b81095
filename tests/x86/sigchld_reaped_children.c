/* SIGCHLD ignored, or set with SA_NOCLDWAIT (with a handler or at its default): the kernel reaps
 * the children itself as they end. A blocking wait (waitpid, wait4, waitid, with or without
 * WNOWAIT) waits until every child has ended and answers ECHILD; the children are gone then
 * (kill finds none), and a WNOHANG wait answers ECHILD too. At the default without the flag a
 * wait reports the child as before. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void onChild(int signo)
{
    (void)signo;
}

struct Disposition {
    const char* name;
    void (*handler)(int);
    int flags;
};

enum Wait { kWaitpid, kWait4Any, kWaitidPid, kWaitidAnyNoWait, kWaitKinds };
static const char* const waitNames[kWaitKinds] = {"waitpid", "wait4(-1)", "waitid(P_PID)",
                                                  "waitid(P_ALL, WNOWAIT)"};

static pid_t startChild(long milliseconds)
{
    pid_t child = fork();
    if (child == 0) {
        struct timespec pause = {0, milliseconds * 1000000L};
        nanosleep(&pause, 0);
        _exit(3);
    }
    return child;
}

/* Two children: the first ends at once, the second only after it (when the pipe the first holds
 * closes) and a pause. */
static void startChildren(pid_t* quick, pid_t* slow)
{
    int ends[2];
    if (pipe(ends) != 0) {
        perror("pipe");
        _exit(1);
    }
    *quick = fork();
    if (*quick == 0)
        _exit(3);
    *slow = fork();
    if (*slow == 0) {
        char byte;
        close(ends[1]);
        while (read(ends[0], &byte, 1) > 0) {
        }
        struct timespec pause = {0, 40000000L};
        nanosleep(&pause, 0);
        _exit(3);
    }
    close(ends[0]);
    close(ends[1]);
}

/* The wait's result, and its errno when it failed. */
static int waitFor(enum Wait kind, pid_t child, int* error)
{
    int status = 0;
    siginfo_t info;
    struct rusage usage;
    int result = -1;
    memset(&info, 0, sizeof info);
    switch (kind) {
    case kWaitpid:
        result = waitpid(child, &status, 0);
        break;
    case kWait4Any:
        result = wait4(-1, &status, 0, &usage);
        break;
    case kWaitidPid:
        result = waitid(P_PID, child, &info, WEXITED);
        break;
    default:
        result = waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
        break;
    }
    *error = result < 0 ? errno : 0;
    return result;
}

static void setDisposition(void (*handler)(int), int flags)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, 0);
}

int main(void)
{
    const struct Disposition dispositions[] = {
        {"SIG_IGN", SIG_IGN, 0},
        {"handler with SA_NOCLDWAIT", onChild, SA_NOCLDWAIT},
        {"SIG_DFL with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
    };
    for (unsigned d = 0; d < sizeof dispositions / sizeof dispositions[0]; ++d) {
        setDisposition(dispositions[d].handler, dispositions[d].flags);
        for (int kind = 0; kind < kWaitKinds; ++kind) {
            pid_t quick, slow;
            startChildren(&quick, &slow);
            int error = 0;
            int result;
            do
                result = waitFor((enum Wait)kind, slow, &error);
            while (result < 0 && error == EINTR);
            int quickGone = kill(quick, 0) < 0 && errno == ESRCH;
            int slowGone = kill(slow, 0) < 0 && errno == ESRCH;
            int again = waitpid(-1, 0, WNOHANG);
            int againError = again < 0 ? errno : 0;
            printf("%s, %s: %s (%s); children gone: %d %d; WNOHANG: %d %s\n",
                   dispositions[d].name, waitNames[kind], result < 0 ? "-1" : "a child",
                   strerror(error), quickGone, slowGone, again, strerror(againError));
        }
    }
    setDisposition(SIG_DFL, 0);
    pid_t child = startChild(0);
    int status = 0;
    int found = waitpid(child, &status, 0) == child;
    printf("SIG_DFL: waitpid finds the child: %d, exit %d\n", found,
           WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
