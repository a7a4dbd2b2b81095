/* A sent signal that the sender blocks goes to a thread that lets it in, and cuts short the
 * call that thread is blocked in, SIGSEGV and SIGBUS as any other (SIGUSR1): pause, nanosleep,
 * sem_wait (a futex wait), read on a pipe and wait4 with the thread's own mask open, sigsuspend,
 * ppoll and pselect with the wait's mask open. The handler runs in that thread and the call
 * answers EINTR (no SA_RESTART). */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum Wait { kPause, kNanosleep, kSigsuspend, kPpoll, kPselect, kSemWait, kRead, kWait4, kWaits };
static const char* const names[kWaits] = {"pause", "nanosleep", "sigsuspend", "ppoll",
                                          "pselect", "sem_wait", "read", "wait4"};
static int signo, pipeFds[2];
static enum Wait method;
static volatile pid_t waiterTid, handledBy;
static sem_t sem;

static void handler(int unused)
{
    (void)unused;
    handledBy = syscall(SYS_gettid);
}

/* Says the waiter is about to block: as late as possible, so that the signal finds it in the call
 * (a fork under load can take longer than the sender's pause). */
static void ready(void)
{
    waiterTid = syscall(SYS_gettid);
}

static int waitOnce(const sigset_t* open)
{
    struct timespec two = {2, 0};
    char c;
    if (method != kWait4)
        ready();
    switch (method) {
    case kPause:
        return pause();
    case kNanosleep:
        return nanosleep(&two, 0);
    case kSigsuspend:
        return sigsuspend(open);
    case kPpoll: {
        struct pollfd p = {pipeFds[0], POLLIN, 0};
        return ppoll(&p, 1, &two, open);
    }
    case kPselect: {
        fd_set s;
        FD_ZERO(&s);
        FD_SET(pipeFds[0], &s);
        return pselect(pipeFds[0] + 1, &s, 0, 0, &two, open);
    }
    case kSemWait:
        return sem_wait(&sem);
    case kRead:
        return read(pipeFds[0], &c, 1);
    default: {
        pid_t child = fork();
        if (child == 0) {
            sleep(2);
            _exit(0);
        }
        ready();
        int r = wait4(child, 0, 0, 0);
        int error = errno;
        kill(child, SIGKILL);
        waitpid(child, 0, 0);
        errno = error;
        return r;
    }
    }
}

static void* waiter(void* out)
{
    sigset_t open;
    pthread_sigmask(SIG_SETMASK, 0, &open);
    sigdelset(&open, signo);
    /* Open in the thread itself, or only under the mask of the calls that take one. */
    if (method != kSigsuspend && method != kPpoll && method != kPselect)
        pthread_sigmask(SIG_SETMASK, &open, 0);
    int r = waitOnce(&open);
    *(int*)out = r < 0 ? -errno : r;
    return 0;
}

int main(void)
{
    static const int signals[] = {SIGSEGV, SIGBUS, SIGUSR1};
    pipe(pipeFds);
    sem_init(&sem, 0, 0);
    for (unsigned s = 0; s < sizeof signals / sizeof signals[0]; ++s) {
        signo = signals[s];
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        sigaction(signo, &action, 0);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        sigprocmask(SIG_BLOCK, &set, 0);
        for (method = 0; method < kWaits; ++method) {
            handledBy = 0;
            waiterTid = 0;
            int result = 1;
            pthread_t thread;
            pthread_create(&thread, 0, waiter, &result);
            while (waiterTid == 0)
                usleep(1000);
            usleep(100000);
            kill(getpid(), signo);
            struct timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 4;
            if (pthread_timedjoin_np(thread, 0, &deadline) != 0) {
                printf("%s %d: still waiting\n", names[method], signo);
                fflush(stdout);
                _exit(1);
            }
            printf("%s %d: %s, handled %s\n", names[method], signo,
                   result == -EINTR ? "EINTR" : result == 0 ? "0" : "other",
                   handledBy == waiterTid ? "by the waiter" : handledBy ? "elsewhere" : "not");
        }
    }
    return 0;
}
