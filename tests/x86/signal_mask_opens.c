/* A signal that waits while it is blocked must be taken as soon as the mask opens, even when the
   thread then only spins in a hot loop that makes no system call. Each round leaves the awaited
   signal pending and blocked, opens the mask and spins until its handler has run (Linux delivers
   it before the opening call returns, so the loop ends at once). A capped loop that runs out
   means the signal stayed pending: the program says so.
   Variants: "sigprocmask" (the thread raises SIGUSR1 itself and unblocks it), "sigreturn" (a
   SIGUSR2 handler that blocks SIGUSR1 raises it; the mask opens as that handler returns),
   "thread" (a second thread sends SIGUSR1 while the spinning thread has it blocked),
   "after_ignored" (a real-time signal with a handler waits behind SIGCHLD, whose default is to
   ignore it: both open at once, and the lower-numbered SIGCHLD comes first), "stream" (a second
   thread sends SIGUSR1 many times, each once the last was handled, while the thread spins: each
   lands somewhere on the way from the handler's return back into the loop). */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kRounds = 40, kStreamSignals = 3000 };
static const unsigned kLoopCap = 400000000u;

static volatile int taken, handled;
static int awaited = SIGUSR1;
static volatile pid_t spinner;
static volatile int sendRound = -1, sentRound = -1;

static void onAwaited(int signo)
{
    if (signo == awaited) {
        taken = 1;
        ++handled;
    }
}

static void raiseHere(int signo)
{
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo);
}

static void onUser2(int signo)
{
    (void)signo;
    /* SIGUSR1 is blocked while this handler runs: it waits until the handler returns. */
    raiseHere(SIGUSR1);
}

static void install(int signo, void (*handler)(int), int blockedInHandler)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (blockedInHandler != 0)
        sigaddset(&action.sa_mask, blockedInHandler);
    sigaction(signo, &action, NULL);
}

/* Returns 1 when the handler ran before the cap. */
static __attribute__((noinline)) int spinUntilTaken(void)
{
    for (unsigned turns = 0; turns < kLoopCap; ++turns)
        if (taken)
            return 1;
    return taken;
}

static void setBlocked(int how, int first, int second)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, first);
    if (second != 0)
        sigaddset(&set, second);
    pthread_sigmask(how, &set, NULL);
}

static int isPending(int signo)
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signo);
}

static void *sender(void *unused)
{
    (void)unused;
    for (int round = 0; round < kRounds; ++round) {
        while (sendRound != round)
            sched_yield();
        syscall(SYS_tgkill, getpid(), spinner, SIGUSR1);
        sentRound = round;
    }
    return NULL;
}

static volatile int streamStopped;

static void *streamSender(void *unused)
{
    (void)unused;
    for (int sent = 0; sent < kStreamSignals && !streamStopped; ++sent) {
        syscall(SYS_tgkill, getpid(), spinner, SIGUSR1);
        while (handled <= sent && !streamStopped)
            sched_yield();
    }
    return NULL;
}

/* The cap counts the turns since the last signal was taken. */
static int stream(void)
{
    pthread_t thread;
    int seen = 0;
    if (pthread_create(&thread, NULL, streamSender, NULL) != 0) {
        printf("pthread_create failed\n");
        return 1;
    }
    for (unsigned turns = 0; handled < kStreamSignals; ++turns) {
        if (handled != seen) {
            seen = handled;
            turns = 0;
        }
        if (turns >= kLoopCap) {
            streamStopped = 1;
            pthread_join(thread, NULL);
            printf("stream: a signal still not taken after the loop\n");
            return 1;
        }
    }
    pthread_join(thread, NULL);
    printf("stream: %d signals taken while spinning\n", kStreamSignals);
    return 0;
}

int main(int argc, char **argv)
{
    const char *variant = argc > 1 ? argv[1] : "sigprocmask";
    const int threaded = strcmp(variant, "thread") == 0;
    const int afterIgnored = strcmp(variant, "after_ignored") == 0;
    const int onReturn = strcmp(variant, "sigreturn") == 0;
    const int ahead = afterIgnored ? SIGCHLD : 0;
    pthread_t thread;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (afterIgnored)
        awaited = SIGRTMIN + 1;
    install(awaited, onAwaited, 0);
    install(SIGUSR2, onUser2, SIGUSR1);
    spinner = (pid_t)syscall(SYS_gettid);
    if (strcmp(variant, "stream") == 0)
        return stream();
    if (threaded && pthread_create(&thread, NULL, sender, NULL) != 0) {
        printf("pthread_create failed\n");
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        taken = 0;
        if (onReturn) {
            raiseHere(SIGUSR2);
        } else {
            setBlocked(SIG_BLOCK, awaited, ahead);
            if (threaded) {
                sendRound = round;
                while (sentRound != round)
                    sched_yield();
            } else {
                if (ahead != 0)
                    raiseHere(ahead);
                raiseHere(awaited);
            }
            if (!isPending(awaited) || taken) {
                printf("round %d: the signal is not pending while blocked\n", round);
                return 1;
            }
            setBlocked(SIG_UNBLOCK, awaited, ahead);
        }
        if (!spinUntilTaken()) {
            printf("round %d: the signal still not taken after the loop\n", round);
            return 1;
        }
    }
    if (threaded)
        pthread_join(thread, NULL);
    printf("%s: every signal taken as the mask opened\n", variant);
    return 0;
}
