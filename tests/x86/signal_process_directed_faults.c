/* A fault signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP) sent by kill or sigqueue while the
 * sending thread blocks it is the process's: another thread that does not block it takes it,
 * with the sender's code and value. One sent by tgkill to the blocking thread stays that
 * thread's until it unblocks it. SIGUSR1 alongside, as the plain case. The signals are sent once
 * the other thread runs. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static volatile long handledBy;
static volatile int handledCode;
static volatile int handledValue;
static volatile int stop;
static volatile int running;

static void onSignal(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    handledCode = info->si_code;
    handledValue = info->si_code == SI_QUEUE ? info->si_value.sival_int : 0;
    handledBy = syscall(SYS_gettid);
}

static void pauseBriefly(void)
{
    const struct timespec pause = {0, 1000000L};
    nanosleep(&pause, NULL);
}

static void* openThread(void* argument)
{
    (void)argument;
    running = 1;
    while (!stop)
        pauseBriefly();
    return NULL;
}

static void waitForHandler(void)
{
    for (int i = 0; i < 3000 && !handledBy; ++i)
        pauseBriefly();
}

static const char* who(void)
{
    if (!handledBy)
        return "nobody";
    return handledBy == syscall(SYS_gettid) ? "the sender" : "the open thread";
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGUSR1};
    sigset_t all;
    sigemptyset(&all);
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO;
        sigaction(signals[i], &action, NULL);
        sigaddset(&all, signals[i]);
    }
    /* The other thread starts with every one of them open; this one then blocks them. */
    pthread_t thread;
    pthread_create(&thread, NULL, openThread, NULL);
    pthread_sigmask(SIG_BLOCK, &all, NULL);
    while (!running)
        pauseBriefly();
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        const int signo = signals[i];
        handledBy = 0;
        kill(getpid(), signo);
        waitForHandler();
        printf("signal %d by kill: taken by %s, code %d\n", signo, who(), handledCode);

        handledBy = 0;
        union sigval value;
        value.sival_int = 40 + signo;
        sigqueue(getpid(), signo, value);
        waitForHandler();
        printf("signal %d by sigqueue: taken by %s, code %d, value %d\n", signo, who(),
               handledCode, handledValue);

        handledBy = 0;
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo);
        for (int k = 0; k < 50; ++k)
            pauseBriefly();
        const int before = handledBy != 0;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        pthread_sigmask(SIG_UNBLOCK, &one, NULL);
        waitForHandler();
        printf("signal %d by tgkill: taken before the unblock %d, then by %s, code %d\n", signo,
               before, who(), handledCode);
        pthread_sigmask(SIG_BLOCK, &one, NULL);
    }
    stop = 1;
    pthread_join(thread, NULL);
    return 0;
}
