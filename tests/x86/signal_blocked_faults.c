/* SIGSEGV, SIGBUS, SIGILL and SIGFPE sent by kill are signals like any other: blocked, each stays
   pending (sigpending shows it, a second one merges with it) and reaches its handler once the
   mask opens, by sigprocmask or by the return of a handler whose mask blocked it, with si_code
   SI_USER and the sender's pid; sigtimedwait takes one, and sigsuspend with a mask that lets it
   in returns once its handler has run. (qemu-i386 and qemu-ppc64 die of a SIGILL or SIGFPE sent while
   the process blocks it: the translator keeps them open on its host.) */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static volatile int taken[65], lastCode[65], fromSelf[65];
static int raisedInHandler;

static void onSignal(int signo, siginfo_t *info, void *context)
{
    (void)context;
    ++taken[signo];
    lastCode[signo] = info->si_code;
    fromSelf[signo] = info->si_pid == getpid();
}

static void onUser1(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    (void)info;
    (void)context;
    /* Blocked by this handler's mask: it waits for the return. */
    kill(getpid(), raisedInHandler);
    kill(getpid(), raisedInHandler);
    if (taken[raisedInHandler] != 0)
        printf("  %d taken inside the handler that blocks it\n", raisedInHandler);
}

static void install(int signo, void (*handler)(int, siginfo_t *, void *), int blockedInHandler)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (blockedInHandler != 0)
        sigaddset(&action.sa_mask, blockedInHandler);
    sigaction(signo, &action, NULL);
}

static void report(const char *how, int signo)
{
    printf("%s %d: taken %d, code %d, from self %d\n", how, signo, taken[signo], lastCode[signo],
           fromSelf[signo]);
    taken[signo] = 0;
}

int main(void)
{
    const int all[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    for (unsigned i = 0; i < sizeof all / sizeof all[0]; ++i)
        install(all[i], onSignal, 0);
    for (unsigned i = 0; i < sizeof all / sizeof all[0]; ++i) {
        const int signo = all[i];
        sigset_t one, old, pending;
        sigemptyset(&one);
        sigaddset(&one, signo);
        sigprocmask(SIG_BLOCK, &one, &old);
        kill(getpid(), signo);
        kill(getpid(), signo);
        sigpending(&pending);
        printf("blocked %d: pending %d, taken %d\n", signo, sigismember(&pending, signo),
               taken[signo]);
        sigprocmask(SIG_SETMASK, &old, NULL);
        report("sigprocmask opened", signo);

        raisedInHandler = signo;
        install(SIGUSR1, onUser1, signo);
        kill(getpid(), SIGUSR1);
        report("handler returned", signo);
    }
    for (unsigned i = 0; i < sizeof all / sizeof all[0]; ++i) {
        kill(getpid(), all[i]);
        report("open", all[i]);
    }
    for (unsigned i = 0; i < sizeof all / sizeof all[0]; ++i) {
        const int signo = all[i];
        sigset_t one, old, none;
        sigemptyset(&one);
        sigaddset(&one, signo);
        sigemptyset(&none);
        sigprocmask(SIG_BLOCK, &one, &old);
        kill(getpid(), signo);
        siginfo_t info;
        const struct timespec zero = {0, 0};
        const int waited = sigtimedwait(&one, &info, &zero);
        printf("sigtimedwait %d: %d, code %d, from self %d\n", signo, waited, info.si_code,
               info.si_pid == getpid());
        kill(getpid(), signo);
        const int suspended = sigsuspend(&none);
        printf("sigsuspend %d: %d, ", signo, suspended);
        report("taken", signo);
        sigprocmask(SIG_SETMASK, &old, NULL);
    }
    return 0;
}
