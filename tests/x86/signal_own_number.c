/* Every real-time signal number up to 62 is the program's: sent with sigqueue, each reaches its
   handler with its value, whichever number the translator keeps for its own use. (63 and 64 are
   left out: qemu keeps them for itself.) */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static volatile int gotSigno, gotValue, gotCode;

static void onSignal(int signo, siginfo_t *info, void *context)
{
    (void)context;
    gotSigno = signo;
    gotValue = info->si_value.sival_int;
    gotCode = info->si_code;
}

int main(void)
{
    int missed = 0;
    for (int signo = SIGRTMIN; signo <= 62; ++signo) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO;
        if (sigaction(signo, &action, 0) != 0) {
            printf("sigaction %d failed\n", signo);
            continue;
        }
        gotSigno = 0;
        union sigval value;
        value.sival_int = 1000 + signo;
        if (sigqueue(getpid(), signo, value) != 0) {
            printf("sigqueue %d failed\n", signo);
            continue;
        }
        for (int spin = 0; spin < 1000 && gotSigno == 0; ++spin)
            usleep(1000);
        if (gotSigno != signo || gotValue != 1000 + signo || gotCode != SI_QUEUE) {
            printf("signal %d: got %d value %d code %d\n", signo, gotSigno, gotValue, gotCode);
            ++missed;
        }
    }
    printf("%d of %d real-time signals missed\n", missed, 62 - SIGRTMIN + 1);
    return 0;
}
