/* The order sigtimedwait and a signalfd take blocked pending signals in: the thread's own
 * (raise) before the process's (kill), and within each a synchronous one (SIGILL, SIGTRAP,
 * SIGBUS, SIGFPE, SIGSEGV) first, then the lowest number; /proc shows the two sets apart
 * before. Signals the translator keeps itself (a SIGBUS or SIGSEGV the host never holds for the
 * program) go in the same order as the others. The expected output is a native i386 run:
 * qemu-i386 loses a sent SIGBUS or SIGSEGV that is blocked, and takes the thread's and the
 * process's by number alone. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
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
    {"thread trap, fpe", {{0, SIGBUS}, {0, SIGFPE}, {0, SIGTRAP}, {0, SIGILL}}},
    {"thread then process", {{0, SIGSEGV}, {0, SIGTERM}, {1, SIGBUS}, {1, SIGUSR2}}},
    {"six of both", {{1, SIGSEGV}, {1, SIGUSR2}, {0, SIGUSR1}, {0, SIGBUS}, {0, SIGTERM}, {0, SIGILL}}},
    {"thread trap first", {{0, SIGSEGV}, {0, SIGUSR1}, {1, SIGFPE}, {0, SIGTRAP}}},
};

static void sendAll(const struct orderCase* c)
{
    for (int i = 0; i < 6 && c->sends[i].signo != 0; ++i) {
        if (c->sends[i].toProcess)
            kill(getpid(), c->sends[i].signo);
        else
            raise(c->sends[i].signo);
    }
}

/* The thread's and the process's pending sets as /proc shows them. */
static void printPendingSets(void)
{
    FILE* status = fopen("/proc/thread-self/status", "r");
    char line[256];
    while (status != NULL && fgets(line, sizeof line, status) != NULL)
        if (strncmp(line, "SigPnd:", 7) == 0 || strncmp(line, "ShdPnd:", 7) == 0) {
            line[strcspn(line, "\n")] = '\0';
            printf(" %s", line);
        }
    if (status != NULL)
        fclose(status);
    printf("\n");
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, NULL);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        sendAll(&cases[c]);
        printf("%-20s:", cases[c].name);
        printPendingSets();
        const struct timespec none = {0, 0};
        siginfo_t info;
        int s;
        printf("%-20s:", cases[c].name);
        while ((s = sigtimedwait(&all, &info, &none)) > 0)
            printf(" %d", s);
        printf("\n");
    }
    /* The same read from a signalfd, one record at a time. */
    const int fd = signalfd(-1, &all, SFD_NONBLOCK);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        sendAll(&cases[c]);
        struct signalfd_siginfo record;
        printf("signalfd %-11s:", cases[c].name);
        while (read(fd, &record, sizeof record) == (ssize_t)sizeof record)
            printf(" %u", record.ssi_signo);
        printf("\n");
    }
    return 0;
}
