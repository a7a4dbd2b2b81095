/* The order sigtimedwait takes blocked pending signals in: a synchronous one (SIGILL, SIGTRAP,
 * SIGBUS, SIGFPE, SIGSEGV) first, then the lowest number, the thread's own before the
 * process's. Signals the translator keeps itself (a SIGBUS or SIGSEGV the host never holds for
 * the program) go in the same order as those the host holds. (Not yet here: one the host holds
 * for the thread, such as a raised SIGTRAP or SIGTERM, before one the translator keeps for the
 * process, or a raised SIGTRAP before a raised SIGFPE.) The expected output is a native
 * i386 run: qemu-i386 loses a sent SIGBUS or SIGSEGV that is blocked. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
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
    {"thread faults", {{0, SIGBUS}, {0, SIGFPE}, {0, SIGILL}}},
    {"thread mixed", {{0, SIGTERM}, {0, SIGUSR1}, {0, SIGBUS}, {0, SIGSEGV}, {0, SIGILL}}},
    {"process faults", {{1, SIGSEGV}, {1, SIGBUS}, {1, SIGUSR1}}},
};

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, NULL);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        for (int i = 0; i < 6 && cases[c].sends[i].signo != 0; ++i) {
            if (cases[c].sends[i].toProcess)
                kill(getpid(), cases[c].sends[i].signo);
            else
                raise(cases[c].sends[i].signo);
        }
        const struct timespec none = {0, 0};
        siginfo_t info;
        int s;
        printf("%-20s:", cases[c].name);
        while ((s = sigtimedwait(&all, &info, &none)) > 0)
            printf(" %d", s);
        printf("\n");
    }
    return 0;
}
