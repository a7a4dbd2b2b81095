/* SIGSEGV and SIGBUS sent by another process (kill, sigqueue, tgkill) are signals like any
 * other: pending while the program blocks them, taken by sigtimedwait, a signalfd, a handler
 * when the mask opens or when sigsuspend's or ppoll's mask lets them in, never lost and never
 * mistaken for a fault of the program's own; unhandled and unblocked they end the process by
 * their default action. The expected output is Linux's: qemu-i386 loses a blocked sent SIGSEGV
 * or SIGBUS. (SIGILL and SIGFPE, and floods of sent SIGSEGV, are left out: qemu-ppc64 itself now
 * and then crashes when they come, as a plain ppc64 program shows.) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static const int numbers[] = {SIGSEGV, SIGBUS};
#define COUNT 2

enum how { KILL, QUEUE, TGKILL };
static const char* const howNames[] = {"kill", "sigqueue", "tgkill"};

static pid_t parentPid, parentTid;

static const char* codeName(int code)
{
    switch (code) {
    case SI_USER:
        return "user";
    case SI_TKILL:
        return "tkill";
    case SI_QUEUE:
        return "queue";
    default:
        return code > 0 ? "fault" : "other";
    }
}

static void sendOne(enum how how, int signo, int value)
{
    union sigval v;
    v.sival_int = value;
    switch (how) {
    case KILL:
        kill(parentPid, signo);
        break;
    case QUEUE:
        sigqueue(parentPid, signo, v);
        break;
    case TGKILL:
        syscall(SYS_tgkill, parentPid, parentTid, signo);
        break;
    }
}

/* A child sends `signo` after `delayUs`, and ends. */
static pid_t sendLater(enum how how, int signo, int value, int delayUs)
{
    const pid_t child = fork();
    if (child == 0) {
        usleep(delayUs);
        sendOne(how, signo, value);
        _exit(0);
    }
    return child;
}

static void reap(pid_t child)
{
    waitpid(child, NULL, 0);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    const struct timespec none = {0, 0};
    while (sigtimedwait(&chld, NULL, &none) == SIGCHLD) {
    }
}

static void printTaken(const char* what, int signo, int code, pid_t pid, int value)
{
    printf("%s: %d/%s/%s", what, signo, codeName(code), pid == parentPid ? "self" : "child");
    if (code == SI_QUEUE)
        printf("/%d", value);
    printf("\n");
}

static volatile int handled, handledCode, handledValue;
static volatile pid_t handledPid;

static void onSignal(int signo, siginfo_t* info, void* context)
{
    (void)context;
    handled = signo;
    handledCode = info->si_code;
    handledPid = info->si_pid;
    handledValue = info->si_value.sival_int;
}

/* Waited for by sigtimedwait while a child sends it: the call returns it with its record. */
static void waitFor(int signo, enum how how)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    const pid_t child = sendLater(how, signo, 100 + signo, 20000);
    const struct timespec limit = {10, 0};
    siginfo_t info;
    const int got = sigtimedwait(&one, &info, &limit);
    reap(child);
    if (got == signo)
        printTaken(howNames[how], got, info.si_code, info.si_pid, info.si_value.sival_int);
    else
        printf("%s: %d not taken (%d)\n", howNames[how], signo, got);
}

/* Sent while blocked, read from a signalfd. */
static void readFromSignalfd(int signo)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    const int fd = signalfd(-1, &one, 0);
    const pid_t child = sendLater(QUEUE, signo, 200 + signo, 20000);
    struct pollfd p = {fd, POLLIN, 0};
    struct signalfd_siginfo r;
    if (poll(&p, 1, 10000) == 1 && read(fd, &r, sizeof r) == (ssize_t)sizeof r)
        printTaken("signalfd", (int)r.ssi_signo, r.ssi_code, (pid_t)r.ssi_pid, r.ssi_int);
    else
        printf("signalfd: %d not read\n", signo);
    close(fd);
    reap(child);
}

/* Sent while blocked: the handler runs when the mask opens, once. */
static void handleOnUnblock(int signo)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    reap(sendLater(KILL, signo, 0, 0));
    handled = 0;
    sigprocmask(SIG_UNBLOCK, &one, NULL);
    sigprocmask(SIG_BLOCK, &one, NULL);
    if (handled == signo)
        printTaken("unblock", handled, handledCode, handledPid, handledValue);
    else
        printf("unblock: %d not handled (%d)\n", signo, handled);
}

/* Sent to the thread while blocked: ppoll's mask lets it in, its handler runs and the call
 * ends with EINTR. */
static void waitUnderMasks(int signo)
{
    sigset_t ppollMask;
    sigfillset(&ppollMask);
    sigdelset(&ppollMask, signo);
    reap(sendLater(TGKILL, signo, 0, 0));
    handled = 0;
    const struct timespec none = {0, 0};
    const int polled = ppoll(NULL, 0, &none, &ppollMask);
    if (polled == -1 && errno == EINTR && handled == signo)
        printTaken("ppoll", handled, handledCode, handledPid, handledValue);
    else
        printf("ppoll: %d ppoll %d, handled %d\n", signo, polled, handled);
}

/* Unhandled and unblocked, a sent one ends the process by its default action; blocked, it waits
 * pending until the mask opens. */
static void defaultAction(int signo)
{
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        signal(signo, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
            _exit(2);
        sigset_t pending;
        sigpending(&pending);
        printf("default %d: pending %d\n", signo, sigismember(&pending, signo));
        fflush(stdout);
        sigprocmask(SIG_UNBLOCK, &one, NULL);
        _exit(0);
    }
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        return;
    kill(child, signo);
    usleep(20000);
    if (write(go[1], "g", 1) != 1)
        return;
    int status = 0;
    waitpid(child, &status, 0);
    reap(child);
    if (WIFSIGNALED(status))
        printf("default %d: killed by %d\n", signo, WTERMSIG(status));
    else
        printf("default %d: exit %d\n", signo, WEXITSTATUS(status));
    close(ready[0]);
    close(ready[1]);
    close(go[0]);
    close(go[1]);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    parentPid = getpid();
    parentTid = (pid_t)syscall(SYS_gettid);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int i = 0; i < COUNT; ++i)
        sigaddset(&blocked, numbers[i]);
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, NULL);

    for (int i = 0; i < COUNT; ++i)
        for (int how = KILL; how <= TGKILL; ++how)
            waitFor(numbers[i], (enum how)how);
    for (int i = 0; i < COUNT; ++i)
        readFromSignalfd(numbers[i]);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO;
    for (int i = 0; i < COUNT; ++i)
        sigaction(numbers[i], &action, NULL);
    for (int i = 0; i < COUNT; ++i)
        handleOnUnblock(numbers[i]);
    for (int i = 0; i < COUNT; ++i)
        waitUnderMasks(numbers[i]);


    for (int i = 0; i < COUNT; ++i)
        defaultAction(numbers[i]);
    return 0;
}
