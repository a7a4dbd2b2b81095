// Signals sent by another process that a wait's mask blocks (SIGILL, SIGBUS, SIGFPE, SIGSEGV
// and SIGCHLD) do not end the wait: they stay pending until the mask opens, and only the
// unblocked SIGUSR1 ends it. Each wait with a mask is tried: sigsuspend, ppoll, pselect,
// epoll_pwait, and a timed ppoll that no unblocked signal ends (it times out). Printed: the
// wait's answer, the handlers run during it, the pending set after it, and the handlers run
// once the mask opens, in the kernel's order (the synchronous signals first, then by number).
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const int kBlocked[] = {SIGILL, SIGBUS, SIGFPE, SIGSEGV, SIGCHLD};
enum { kBlockedCount = sizeof kBlocked / sizeof kBlocked[0] };

static volatile sig_atomic_t handled[16];
static volatile sig_atomic_t handledCount;

static void record(int signo)
{
    if (handledCount < 16)
        handled[handledCount++] = signo;
}

static void printHandled(const char* name, const char* when)
{
    printf("%s: handled %s:", name, when);
    for (int i = 0; i < handledCount; ++i)
        printf(" %s", sigabbrev_np(handled[i]));
    printf("\n");
    handledCount = 0;
}

static void install(int signo)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = record;
    // Each handler blocks the others, so that they run one after another in the order the
    // kernel takes them, not nested.
    sigfillset(&action.sa_mask);
    sigaction(signo, &action, NULL);
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

enum Wait { kSigsuspend, kPpoll, kPselect, kEpollPwait, kPpollTimed };

// Waits under `mask`; the answer, with errno's name when it failed.
static int waitUnder(enum Wait wait, const sigset_t* mask, int* error)
{
    int r = -1;
    struct timespec timeout = {1, 500000000};
    switch (wait) {
    case kSigsuspend:
        r = sigsuspend(mask);
        break;
    case kPpoll:
        r = ppoll(NULL, 0, NULL, mask);
        break;
    case kPselect:
        r = pselect(0, NULL, NULL, NULL, NULL, mask);
        break;
    case kEpollPwait: {
        int epoll = epoll_create1(0);
        struct epoll_event event;
        r = epoll_pwait(epoll, &event, 1, -1, mask);
        *error = errno;
        close(epoll);
        return r;
    }
    case kPpollTimed:
        r = ppoll(NULL, 0, &timeout, mask);
        break;
    }
    *error = errno;
    return r;
}

static void runCase(const char* name, enum Wait wait)
{
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        return;
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        char c;
        if (read(ready[0], &c, 1) != 1)
            _exit(1);
        // The parent is in its wait (or about to be: the answers are the same).
        usleep(200000);
        for (int i = 0; i < kBlockedCount; ++i) {
            kill(parent, kBlocked[i]);
            usleep(50000);
        }
        if (wait != kPpollTimed) {
            usleep(200000);
            kill(parent, SIGUSR1);
        }
        if (read(release[0], &c, 1) != 1)
            _exit(1);
        _exit(0);
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (int i = 0; i < kBlockedCount; ++i)
        sigaddset(&mask, kBlocked[i]);
    handledCount = 0;
    if (write(ready[1], "r", 1) != 1)
        return;
    const double start = now();
    int error = 0;
    const int r = waitUnder(wait, &mask, &error);
    const double took = now() - start;
    if (r == -1)
        printf("%s: answer -1 %s\n", name, strerrorname_np(error));
    else
        printf("%s: answer %d\n", name, r);
    if (wait == kPpollTimed)
        printf("%s: waited its whole time: %d\n", name, took >= 1.45);
    printHandled(name, "during the wait");
    sigset_t pending;
    sigpending(&pending);
    printf("%s: pending:", name);
    for (int signo = 1; signo < 32; ++signo) {
        if (sigismember(&pending, signo))
            printf(" %s", sigabbrev_np(signo));
    }
    printf("\n");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    sigprocmask(SIG_SETMASK, &mask, NULL);
    printHandled(name, "once unblocked");
    // The child's own end must not add a SIGCHLD to the next case.
    signal(SIGCHLD, SIG_DFL);
    if (write(release[1], "x", 1) != 1)
        return;
    int status = 0;
    waitpid(child, &status, 0);
    install(SIGCHLD);
    close(ready[0]);
    close(ready[1]);
    close(release[0]);
    close(release[1]);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    for (int i = 0; i < kBlockedCount; ++i)
        install(kBlocked[i]);
    install(SIGUSR1);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int i = 0; i < kBlockedCount; ++i)
        sigaddset(&blocked, kBlocked[i]);
    sigprocmask(SIG_SETMASK, &blocked, NULL);
    runCase("sigsuspend", kSigsuspend);
    runCase("ppoll", kPpoll);
    runCase("pselect", kPselect);
    runCase("epoll_pwait", kEpollPwait);
    runCase("timed ppoll", kPpollTimed);
    printf("done\n");
    return 0;
}
