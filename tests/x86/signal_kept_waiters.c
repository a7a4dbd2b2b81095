/* A signal blocked in every thread stays pending, and a second thread that waits for it is
 * woken: poll, epoll_wait, select or a blocking read on a signalfd over it, or sigwaitinfo and
 * sigtimedwait. Sent by kill (to the process, taken by whichever thread waits), by tgkill to
 * the waiter, or by kill before the waiter starts. SIGSEGV and SIGBUS are in the table as well
 * as ordinary signals: a sent fault must wait like any other signal. */
#define _GNU_SOURCE
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum Wait { kPoll, kEpoll, kSelect, kRead, kSigwaitinfo, kSigtimedwait, kWaits };
static const char* const waitNames[kWaits] = {"poll",  "epoll_wait",  "select",
                                              "read",  "sigwaitinfo", "sigtimedwait"};
enum Sender { kKill, kTgkill, kEarlyKill, kSenders };
static const char* const senderNames[kSenders] = {"kill", "tgkill", "kill before"};

static int fd, signo;
static enum Wait method;
static volatile pid_t waiterTid;
static sigset_t set;

/* What the wait saw: the number taken, or -1. */
static int readRecord(void)
{
    struct signalfd_siginfo record;
    return read(fd, &record, sizeof record) == sizeof record ? (int)record.ssi_signo : -1;
}

static void* waiter(void* result)
{
    waiterTid = syscall(SYS_gettid);
    int got = -1;
    switch (method) {
    case kPoll: {
        struct pollfd p = {fd, POLLIN, 0};
        got = poll(&p, 1, 2000) == 1 && p.revents == POLLIN ? readRecord() : -1;
        break;
    }
    case kEpoll: {
        int e = epoll_create1(0);
        struct epoll_event ev = {EPOLLIN, {.u32 = 77}};
        epoll_ctl(e, EPOLL_CTL_ADD, fd, &ev);
        got = epoll_wait(e, &ev, 1, 2000) == 1 && ev.data.u32 == 77 && ev.events == EPOLLIN
                  ? readRecord()
                  : -1;
        close(e);
        break;
    }
    case kSelect: {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        struct timeval tv = {2, 0};
        got = select(fd + 1, &r, 0, 0, &tv) == 1 && FD_ISSET(fd, &r) ? readRecord() : -1;
        break;
    }
    case kRead:
        got = readRecord();
        break;
    case kSigwaitinfo: {
        siginfo_t i;
        got = sigwaitinfo(&set, &i);
        break;
    }
    default: {
        siginfo_t i;
        struct timespec two = {2, 0};
        got = sigtimedwait(&set, &i, &two);
        break;
    }
    }
    *(int*)result = got;
    return 0;
}

static void runCase(enum Sender sender)
{
    fd = signalfd(-1, &set, 0);
    waiterTid = 0;
    int result = -2;
    if (sender == kEarlyKill)
        kill(getpid(), signo);
    pthread_t thread;
    pthread_create(&thread, 0, waiter, &result);
    while (waiterTid == 0)
        usleep(1000);
    usleep(10000);
    if (sender == kKill)
        kill(getpid(), signo);
    else if (sender == kTgkill)
        syscall(SYS_tgkill, getpid(), waiterTid, signo);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 3;
    if (pthread_timedjoin_np(thread, 0, &deadline) != 0) {
        printf("%s, %s %d: still waiting\n", senderNames[sender], waitNames[method], signo);
        fflush(stdout);
        _exit(1);
    }
    sigset_t pending;
    sigpending(&pending);
    printf("%s, %s %d: %d, pending after %d\n", senderNames[sender], waitNames[method], signo,
           result, sigismember(&pending, signo));
    close(fd);
}

int main(void)
{
    static const int signals[] = {SIGSEGV, SIGBUS, SIGUSR1, SIGTERM};
    for (unsigned s = 0; s < sizeof signals / sizeof signals[0]; ++s) {
        signo = signals[s];
        sigemptyset(&set);
        sigaddset(&set, signo);
        sigprocmask(SIG_BLOCK, &set, 0);
        for (int sender = 0; sender < kSenders; ++sender)
            for (method = 0; method < kWaits; ++method)
                runCase((enum Sender)sender);
        sigprocmask(SIG_UNBLOCK, &set, 0);
    }
    return 0;
}
