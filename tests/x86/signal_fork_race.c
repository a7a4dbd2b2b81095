/* A shell's wait: fork a child that exits at once, then wait for it with waitpid(WNOHANG), and
   between children sleep in sigsuspend with every signal blocked outside it (busybox ash's
   wait_block_or_sig). Meanwhile another child sends SIGTERM once. Every round the SIGTERM must
   reach its handler; a round whose signal never comes ends the program through its alarm, with
   the round and where the main loop stood (1 fork, 2 waitpid, 3 sigsuspend, 4 after it, 5 back
   from fork) and whether the sender had ended (r=P) or not (r=0). */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t gotChild, pendingSig, roundNow, phase;
static volatile pid_t senderPid;

static void onSignal(int signo)
{
    if (signo == SIGCHLD) {
        gotChild = 1;
        return;
    }
    pendingSig = signo;
}

static void putNumber(char *at, int digits, unsigned value)
{
    while (digits-- > 0) {
        at[digits] = (char)('0' + value % 10);
        value /= 10;
    }
}

static void onAlarm(int signo)
{
    (void)signo;
    char line[] = "lost the signal of round 0000 at phase 0, sender r=X\n";
    int status = 0;
    pid_t reaped = waitpid(senderPid, &status, WNOHANG);
    putNumber(line + 25, 4, (unsigned)roundNow);
    putNumber(line + 39, 1, (unsigned)phase);
    line[51] = reaped == 0 ? '0' : reaped < 0 ? '-' : 'P';
    write(1, line, sizeof line - 1);
    _exit(1);
}

static int waitBlockOrSignal(int *status)
{
    int pid;
    do {
        sigset_t all, mask;
        gotChild = 0;
        phase = 2;
        pid = waitpid(-1, status, WNOHANG);
        if (pid != 0)
            break;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, &mask);
        while (!gotChild && !pendingSig) {
            phase = 3;
            sigsuspend(&mask);
            phase = 4;
        }
        sigprocmask(SIG_SETMASK, &mask, NULL);
    } while (gotChild);
    return pid;
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    int seconds = argc > 2 ? atoi(argv[2]) : 30;
    struct sigaction action = {0};
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGCHLD, &action, NULL);
    signal(SIGALRM, onAlarm);
    for (int round = 0; round < rounds; round++) {
        pendingSig = 0;
        roundNow = round;
        alarm((unsigned)seconds);
        pid_t parent = getpid();
        pid_t sender = fork();
        if (sender == 0) {
            usleep(1000 * (round % 7));
            kill(parent, SIGTERM);
            _exit(0);
        }
        senderPid = sender;
        while (!pendingSig) {
            phase = 1;
            pid_t child = fork();
            if (child == 0)
                _exit(42);
            phase = 5;
            int status;
            while (waitBlockOrSignal(&status) > 0 && !pendingSig) {
            }
        }
        while (waitpid(-1, NULL, 0) > 0) {
        }
    }
    alarm(0);
    printf("%d rounds, each signal reached its handler\n", rounds);
    return 0;
}
