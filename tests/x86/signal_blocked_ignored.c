/* A blocked signal stays pending whatever its action (the action may change before it is let
 * in), and setting the action to ignore it, or to the default for one ignored by default,
 * discards it, whether it was sent to the thread or to the process. Once let in, an ignored
 * one is gone. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static void onSignal(int signo) { printf("  handler %d\n", signo); }

static int isPending(int signo)
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signo);
}

static const struct {
    const char* what;
    int signo;
    int toProcess;          /* kill, else raise */
    void (*before)(int);    /* the action when sent */
    void (*after)(int);     /* the action set while pending */
} cases[] = {
    {"raise USR1, ignored when sent", SIGUSR1, 0, SIG_IGN, SIG_IGN},
    {"kill USR2, ignored when sent", SIGUSR2, 1, SIG_IGN, SIG_IGN},
    {"raise TERM, then ignored", SIGTERM, 0, onSignal, SIG_IGN},
    {"kill HUP, then ignored", SIGHUP, 1, onSignal, SIG_IGN},
    {"raise SEGV, then ignored", SIGSEGV, 0, onSignal, SIG_IGN},
    {"kill BUS, then ignored", SIGBUS, 1, onSignal, SIG_IGN},
    {"raise URG, then default", SIGURG, 0, onSignal, SIG_DFL},
    {"kill WINCH, then default", SIGWINCH, 1, onSignal, SIG_DFL},
    {"raise ALRM, handler kept", SIGALRM, 0, onSignal, onSignal},
    {"kill USR1, handler set", SIGUSR1, 1, SIG_IGN, onSignal},
};

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        const int signo = cases[c].signo;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        sigprocmask(SIG_BLOCK, &one, NULL);
        signal(signo, cases[c].before);
        if (cases[c].toProcess)
            kill(getpid(), signo);
        else
            raise(signo);
        const int sent = isPending(signo);
        signal(signo, cases[c].after);
        printf("%s: pending %d, after the action %d\n", cases[c].what, sent, isPending(signo));
        sigprocmask(SIG_UNBLOCK, &one, NULL);
        printf("  let in, pending %d\n", isPending(signo));
        signal(signo, SIG_DFL);
    }
    return 0;
}
