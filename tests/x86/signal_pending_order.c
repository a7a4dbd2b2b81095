/* Signals that wait while blocked are delivered as Linux delivers them once the mask opens: a
   standard signal sent several times (kill, tgkill, sigqueue) comes once, each real-time one
   comes as often as it was sent, in the order sent and with its value, and the lowest number is
   taken first (each handler runs nested in the one before, so the log shows the highest first).
   A handler's own number stays blocked while it runs: its later instances wait for its return,
   also those the translator had already taken from the host. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kLog = 64, kSends = 3 };

static volatile int loggedSigno[kLog], loggedValue[kLog];
static volatile int logged;

static void onSignal(int signo, siginfo_t *info, void *context)
{
    (void)context;
    if (logged < kLog) {
        loggedSigno[logged] = signo;
        loggedValue[logged] = info->si_code == SI_QUEUE ? info->si_value.sival_int : -1;
        ++logged;
    }
}

static void queueValue(int signo, int value)
{
    union sigval sent;
    sent.sival_int = value;
    sigqueue(getpid(), signo, sent);
}

int main(void)
{
    const int rtLow = SIGRTMIN + 2, rtHigh = SIGRTMIN + 5;
    const int used[] = {SIGUSR1, SIGUSR2, SIGTERM, SIGALRM, rtLow, rtHigh};
    sigset_t blocked, old;
    sigemptyset(&blocked);
    for (unsigned i = 0; i < sizeof used / sizeof used[0]; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO;
        sigaction(used[i], &action, NULL);
        sigaddset(&blocked, used[i]);
    }
    const pid_t self = getpid();
    const long thread = syscall(SYS_gettid);
    for (int round = 0; round < 3; ++round) {
        logged = 0;
        sigprocmask(SIG_BLOCK, &blocked, &old);
        for (int k = 0; k < kSends; ++k) {
            kill(self, SIGUSR2);
            syscall(SYS_tgkill, self, thread, SIGUSR1);
            queueValue(rtHigh, 100 + k);
            queueValue(rtLow, 200 + k);
            queueValue(SIGTERM, 300 + k);
            kill(self, SIGALRM);
            syscall(SYS_tgkill, self, thread, rtLow);
        }
        sigprocmask(SIG_SETMASK, &old, NULL);
        printf("round %d, %d deliveries:", round, logged);
        for (int i = 0; i < logged; ++i)
            printf(" %d(%d)", loggedSigno[i] >= SIGRTMIN ? loggedSigno[i] - SIGRTMIN + 100
                                                          : loggedSigno[i],
                   loggedValue[i]);
        printf("\n");
    }
    return 0;
}
