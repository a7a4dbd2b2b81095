/* epoll on pipes: the data bytes of an event come back exactly, several ready descriptors at
 * once, MOD and DEL, refused arguments (checked in the kernel's order), a wait cut short by an
 * alarm handler, and epoll_pwait's mask; then the scheduling calls: the processor mask, the
 * parameters and a refused priority, and a child reading and setting the mask of its parent
 * while the parent waits for it. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* A negative result is named through errno, so the tested call must be the argument itself: any
   other library call in between could replace errno before it is read. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

/* Does nothing, but must be installed: the default action of SIGALRM would end the process, while
   a handler makes the wait return EINTR. */
static void onAlarm(int signal) { (void)signal; }

static void epoll(void)
{
    /* The kernel ignores the size but refuses one that is not positive. */
    int ep = epoll_create(4);
    show("create", ep >= 0 ? 0 : -1);
    int pipes[3][2];
    for (int i = 0; i < 3; ++i)
        pipe(pipes[i]);
    struct epoll_event event;
    event.events = EPOLLIN;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    /* Eight different bytes fill the whole union, so a lost half or a changed order shows in the
       output. */
    memcpy(&event.data, bytes, 8);
    show("add", epoll_ctl(ep, EPOLL_CTL_ADD, pipes[0][0], &event));
    write(pipes[0][1], "x", 1);
    struct epoll_event got[5];
    memset(got, 0xAA, sizeof got);
    show("wait", epoll_wait(ep, got, 5, 1000));
    const uint8_t *seen = (const uint8_t *)&got[0].data;
    printf("events %x data %d %d %d %d %d %d %d %d\n", got[0].events, seen[0], seen[1], seen[2],
           seen[3], seen[4], seen[5], seen[6], seen[7]);
    /* Pipe 0 still holds its unread "x" and is level-triggered, so it is reported again beside
       these two: three events, leaving got[3] with its 0xAA fill. */
    for (int i = 1; i < 3; ++i) {
        event.data.u64 = 100 + i;
        epoll_ctl(ep, EPOLL_CTL_ADD, pipes[i][0], &event);
        write(pipes[i][1], "y", 1);
    }
    memset(got, 0xAA, sizeof got);
    show("three ready", epoll_wait(ep, got, 5, 1000));
    printf("untouched after them %d\n", got[3].events == 0xAAAAAAAAu);
    /* The read end of a pipe never reports EPOLLOUT, so pipe 1 falls silent although its byte is
       unread. With pipe 2 deleted, the later pwait finds only pipe 0, whose first data byte is 1. */
    event.events = EPOLLOUT;
    event.data.u64 = 7;
    show("mod", epoll_ctl(ep, EPOLL_CTL_MOD, pipes[1][0], &event));
    show("del null", epoll_ctl(ep, EPOLL_CTL_DEL, pipes[2][0], NULL));
    show("del again", epoll_ctl(ep, EPOLL_CTL_DEL, pipes[2][0], NULL));
    show("op 4", epoll_ctl(ep, 4, pipes[2][0], &event));
    show("maxevents 0", epoll_wait(ep, got, 0, 0));
    volatile int negative = -1;
    show("maxevents -1", epoll_wait(ep, got, negative, 0));
    show("closed descriptor", epoll_ctl(ep, EPOLL_CTL_ADD, 77, &event));
    show("not epoll", epoll_wait(pipes[0][0], got, 1, 0));
    /* maxevents is checked before the descriptor, so this gives EINVAL; with maxevents 1 and a
       null array, the next wait gets as far as EBADF. */
    show("bad descriptor, maxevents 0", epoll_wait(-1, got, 0, 0));
    struct epoll_event *volatile nowhere = NULL;
    show("bad descriptor, null array", epoll_wait(-1, nowhere, 1, 0));
    show("pwait ready", epoll_pwait(ep, got, 5, 1000, NULL));
    printf("pwait data %d\n", ((const uint8_t *)&got[0].data)[0]);
    /* The raw call is needed because the library wrapper supplies the set size itself. The
       kernel's signal set takes 8 bytes, so 4 gives EINVAL. */
    show("pwait bad set size",
         syscall(319 /* epoll_pwait */, ep, got, 5, 0, &(sigset_t){{0}}, 4));
    char drain[4];
    /* Each pipe holds one byte, so no read blocks. Left undrained, pipe 0 would end the waits
       below before the alarm. */
    for (int i = 0; i < 3; ++i)
        read(pipes[i][0], drain, 1);
    int ep1 = epoll_create1(EPOLL_CLOEXEC);
    show("create1", ep1 >= 0 ? 0 : -1);
    show("create1 bad flag", epoll_create1(1));
    struct sigaction action = {0};
    action.sa_handler = onAlarm;
    action.sa_flags = SA_RESTART;  /* epoll_wait is never restarted */
    sigaction(SIGALRM, &action, NULL);
    alarm(1);
    show("interrupted", epoll_wait(ep, got, 5, 5000));
    /* SIGALRM blocked but for the wait: only epoll_pwait's own mask lets it in. */
    sigset_t blocked, open;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigprocmask(SIG_BLOCK, &blocked, NULL);
    sigemptyset(&open);
    alarm(1);
    /* The empty mask holds only during the wait; the blocking mask is back on return, so the check
       below prints 1. */
    show("pwait interrupted", epoll_pwait(ep, got, 5, 5000, &open));
    sigset_t now;
    sigprocmask(SIG_SETMASK, NULL, &now);
    printf("alarm blocked again %d\n", sigismember(&now, SIGALRM));
    sigprocmask(SIG_UNBLOCK, &blocked, NULL);
    close(ep1);
    close(ep);
}

static void scheduling(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    show("getaffinity", sched_getaffinity(0, sizeof set, &set) < 0 ? -1 : 0);
    printf("processors %d\n", CPU_COUNT(&set) > 0);
    show("setaffinity", sched_setaffinity(0, sizeof set, &set));
    /* The 5 must be overwritten: an ordinary process reads back 0. */
    struct sched_param param = {5};
    show("getparam", sched_getparam(0, &param));
    printf("priority %d\n", param.sched_priority);
    struct timespec interval = {-1, -1};
    show("rr interval", sched_rr_get_interval(0, &interval));
    printf("interval set %d\n", interval.tv_sec >= 0 && interval.tv_nsec >= 0);
    param.sched_priority = 5;
    /* SCHED_OTHER accepts only priority 0, so 5 gives EINVAL. */
    show("other with priority", sched_setscheduler(0, SCHED_OTHER, &param));
    param.sched_priority = 0;
    show("other", sched_setscheduler(0, SCHED_OTHER, &param));
    show("getscheduler", sched_getscheduler(0));

    pid_t child = fork();
    if (child == 0) {
        cpu_set_t parents;
        CPU_ZERO(&parents);
        /* The parent is blocked in waitpid, so getppid still names it; the child compares against
           its forked copy of set. */
        const int got = sched_getaffinity(getppid(), sizeof parents, &parents);
        show("parent's getaffinity", got < 0 ? -1 : 0);
        printf("parent's processors %d\n", CPU_EQUAL(&parents, &set));
        show("parent's setaffinity", sched_setaffinity(getppid(), sizeof parents, &parents));
        _exit(0);
    }
    int status = -1;
    show("waitpid", waitpid(child, &status, 0) == child ? 0 : -1);
    printf("child status %d\n", status);
}

int main(void)
{
    /* Unbuffered output keeps fork from duplicating pending text, and the child's lines would
       otherwise be lost at _exit, which does not flush. */
    setvbuf(stdout, NULL, _IONBF, 0);
    epoll();
    scheduling();
    return 0;
}
