/* The order handlers run in when the mask opens on several pending signals: the thread's own
 * (raise) before the process's (kill), and within each a synchronous one (SIGILL, SIGTRAP,
 * SIGBUS, SIGFPE, SIGSEGV) first, then the lowest number. Each handler blocks every signal, so
 * they run one after another in the order they are taken. Signals the translator keeps itself (a
 * SIGBUS, SIGSEGV, SIGILL or SIGFPE sent while blocked, which the host never holds for the
 * program) go in the same order as those the host holds. The expected output is a native i386
 * run: qemu-i386 loses a sent SIGBUS or SIGSEGV that is blocked, and takes them out of order. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

struct send {
    int toProcess; /* kill, else raise */
    int signo;
};

struct orderCase {
    const char* name;
    struct send sends[6];
};

static const struct orderCase cases[] = {
    {"thread faults", {{0, SIGBUS}, {0, SIGFPE}, {0, SIGTRAP}, {0, SIGILL}}},
    {"thread mixed", {{0, SIGTERM}, {0, SIGUSR1}, {0, SIGBUS}, {0, SIGSEGV}, {0, SIGILL}}},
    {"process faults", {{1, SIGSEGV}, {1, SIGBUS}, {1, SIGUSR1}}},
    {"process before kept", {{1, SIGSEGV}, {1, SIGILL}, {1, SIGTERM}, {1, SIGHUP}}},
    {"thread then process", {{0, SIGSEGV}, {0, SIGTERM}, {1, SIGBUS}, {1, SIGUSR2}}},
    {"six of both", {{1, SIGSEGV}, {1, SIGUSR2}, {0, SIGUSR1}, {0, SIGBUS}, {0, SIGTERM}, {0, SIGILL}}},
    {"thread trap first", {{0, SIGSEGV}, {0, SIGUSR1}, {1, SIGFPE}, {0, SIGTRAP}}},
};

static volatile int logged[16];
static volatile int count;

static void onSignal(int signo)
{
    if (count < 16)
        logged[count++] = signo;
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    static const int used[] = {SIGHUP, SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGUSR1,
                               SIGSEGV, SIGUSR2, SIGTERM};
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);
    for (unsigned i = 0; i < sizeof used / sizeof used[0]; ++i)
        sigaction(used[i], &action, NULL);
    sigset_t all, old;
    sigfillset(&all);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        sigprocmask(SIG_BLOCK, &all, &old);
        for (int i = 0; i < 6 && cases[c].sends[i].signo != 0; ++i) {
            if (cases[c].sends[i].toProcess)
                kill(getpid(), cases[c].sends[i].signo);
            else
                raise(cases[c].sends[i].signo);
        }
        count = 0;
        sigprocmask(SIG_SETMASK, &old, NULL);
        printf("%-20s:", cases[c].name);
        for (int i = 0; i < count; ++i)
            printf(" %d", logged[i]);
        printf("\n");
    }
    return 0;
}
