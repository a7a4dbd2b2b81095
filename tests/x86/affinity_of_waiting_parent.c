/* A child reads and sets the processor mask of its parent while the parent is blocked in a
 * system call waiting for it (busybox's "taskset 0x1 sh -c 'taskset -p $$'"): Linux answers at
 * once whatever the parent is doing, never with EPERM. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

enum { WAITPID, SIGSUSPEND, PAUSE, READ };
static const char *const kWaitNames[] = {"waitpid", "sigsuspend", "pause", "read"};

static void onUsr1(int signo) { (void)signo; }

static const char *answer(long result)
{
    return result < 0 ? strerror(errno) : "ok";
}

/* The child's calls on its parent, printed in order; the parent is woken by its end or a
 * signal. */
static void probeParent(pid_t parent, int wake)
{
    unsigned char mask[128];
    memset(mask, 0, sizeof mask);
    long got = syscall(SYS_sched_getaffinity, parent, sizeof mask, mask);
    int any = 0;
    for (unsigned k = 0; k < sizeof mask; k++)
        any |= mask[k];
    printf("  getaffinity: %s, %s\n", answer(got), any ? "some processor" : "no processor");
    /* The parent's mask is the child's own, inherited: setting it changes nothing. */
    long own = syscall(SYS_sched_getaffinity, 0, sizeof mask, mask);
    printf("  setaffinity: %s\n",
           answer(own < 0 ? own : syscall(SYS_sched_setaffinity, parent, own, mask)));
    struct sched_param param;
    printf("  getparam: %s\n", answer(sched_getparam(parent, &param)));
    fflush(stdout);
    if (wake == PAUSE || wake == SIGSUSPEND)
        kill(parent, SIGUSR1);
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onUsr1;
    sigaction(SIGUSR1, &action, NULL);
    for (int how = WAITPID; how <= READ; how++) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        sigset_t blocked, old;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigprocmask(SIG_BLOCK, &blocked, &old);
        printf("parent in %s:\n", kWaitNames[how]);
        fflush(stdout);
        pid_t parent = getpid();
        pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            close(fds[0]);
            usleep(100000);  /* the parent is in its call by now */
            probeParent(parent, how);
            _exit(0);
        }
        close(fds[1]);
        sigset_t none;
        sigemptyset(&none);
        char c;
        switch (how) {
        case SIGSUSPEND: sigsuspend(&none); break;
        case PAUSE: sigprocmask(SIG_SETMASK, &old, NULL); pause(); break;
        case READ: while (read(fds[0], &c, 1) > 0) {} break;
        default: break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        sigprocmask(SIG_SETMASK, &old, NULL);
        close(fds[0]);
        printf("  child ended with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return 0;
}
