/* Every real-time signal number up to 62 is the program's: sent with sigqueue, tkill or tgkill,
   each reaches its handler with its value or sender, whichever number the translator keeps for
   its own use; and each left at its default ends a child by that signal. (63 and 64 are left
   out: qemu keeps them for itself.) */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile int gotSigno, gotValue, gotCode, gotPid;

static void onSignal(int signo, siginfo_t *info, void *context)
{
    (void)context;
    gotSigno = signo;
    gotValue = info->si_value.sival_int;
    gotCode = info->si_code;
    gotPid = info->si_pid;
}

enum { kQueue, kTkill, kTgkill, kWays };
static const char *const kWayNames[kWays] = {"sigqueue", "tkill", "tgkill"};

static int send(int way, int signo)
{
    union sigval value;
    value.sival_int = 1000 + signo;
    switch (way) {
    case kQueue:
        return sigqueue(getpid(), signo, value);
    case kTkill:
        return (int)syscall(SYS_tkill, syscall(SYS_gettid), signo);
    default:
        return (int)syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo);
    }
}

int main(void)
{
    int missed = 0, unkilled = 0;
    for (int signo = SIGRTMIN; signo <= 62; ++signo) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO;
        if (sigaction(signo, &action, 0) != 0) {
            printf("sigaction %d failed\n", signo);
            continue;
        }
        for (int way = 0; way < kWays; ++way) {
            gotSigno = 0;
            if (send(way, signo) != 0) {
                printf("%s %d failed\n", kWayNames[way], signo);
                continue;
            }
            for (int spin = 0; spin < 1000 && gotSigno == 0; ++spin)
                usleep(1000);
            const int code = way == kQueue ? SI_QUEUE : SI_TKILL;
            if (gotSigno != signo || gotCode != code || gotPid != getpid() ||
                (way == kQueue && gotValue != 1000 + signo)) {
                printf("%s %d: got %d value %d code %d\n", kWayNames[way], signo, gotSigno,
                       gotValue, gotCode);
                ++missed;
            }
        }
        /* At its default action the signal ends a child that sends it to itself. */
        pid_t child = fork();
        if (child == 0) {
            signal(signo, SIG_DFL);
            send(signo % 2 == 0 ? kTgkill : kTkill, signo);
            for (int spin = 0; spin < 1000; ++spin)
                usleep(1000);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != signo) {
            printf("child sending %d: status 0x%x\n", signo, status);
            ++unkilled;
        }
    }
    printf("%d of %d real-time signals missed, %d children not ended by theirs\n", missed,
           kWays * (62 - SIGRTMIN + 1), unkilled);
    return 0;
}
