/* A fault or trap the program ignores or blocks still ends it: the kernel takes the default
 * action for a signal an instruction raises (INT3, UD2, a divide by zero, a null write, BOUND out
 * of range), whatever the disposition. Each case runs in a child, which first makes its source
 * hot; the parent reports how the child ended. A signal sent with raise() stays ignored or
 * blocked. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile int divisor;
static volatile int* volatile nowhere;
int32_t bounds[2] = {0, 1};

static void breakpoint(void) { __asm__ volatile("int3"); }
static void undefined(void) { __asm__ volatile("ud2"); }
static void divide(void) { divisor = 10 / divisor; }
static void nullWrite(void) { *nowhere = 1; }
static void outOfBounds(void) { __asm__ volatile("boundl %0, bounds" ::"r"(5)); }
static void sendOwn(int signo) { raise(signo); }

static const struct {
    const char* name;
    int signo;
    void (*fire)(void);
} sources[] = {
    {"int3", SIGTRAP, breakpoint},   {"ud2", SIGILL, undefined},
    {"divide", SIGFPE, divide},      {"null write", SIGSEGV, nullWrite},
    {"bound", SIGSEGV, outOfBounds},
};

static void handler(int signo) { _exit(100 + signo); }

enum Disposition { IGNORED, BLOCKED_HANDLER, BLOCKED_DEFAULT };
static const char* const dispositionNames[] = {"ignored", "blocked with a handler",
                                               "blocked at default"};

static void dispose(int signo, enum Disposition how)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = how == IGNORED ? SIG_IGN : how == BLOCKED_HANDLER ? handler : SIG_DFL;
    sigaction(signo, &action, NULL);
    if (how != IGNORED) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        sigprocmask(SIG_BLOCK, &set, NULL);
    }
}

static void report(const char* what, const char* how, int status)
{
    if (WIFSIGNALED(status))
        printf("%s, %s: killed by signal %d\n", what, how, WTERMSIG(status));
    else
        printf("%s, %s: exit %d\n", what, how, WEXITSTATUS(status));
}

static void runChild(void (*body)(int, int), int a, int b, const char* what, const char* how)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        body(a, b);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    report(what, how, status);
}

/* Warm the source up under a handler that returns past it, then dispose and fire for real. */
static sigjmp_buf back;
static void skip(int signo)
{
    (void)signo;
    siglongjmp(back, 1);
}

static void fault(int source, int how)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = skip;
    action.sa_flags = SA_NODEFER;
    sigaction(sources[source].signo, &action, NULL);
    for (volatile int round = 0; round < 60; ++round)
        if (sigsetjmp(back, 1) == 0)
            sources[source].fire();
    dispose(sources[source].signo, (enum Disposition)how);
    sources[source].fire();
    _exit(0);
}

static void sent(int signo, int how)
{
    dispose(signo, (enum Disposition)how);
    sendOwn(signo);
    _exit(0);
}

int main(void)
{
    for (unsigned s = 0; s < sizeof sources / sizeof sources[0]; ++s)
        for (int how = IGNORED; how <= BLOCKED_DEFAULT; ++how)
            runChild(fault, (int)s, how, sources[s].name, dispositionNames[how]);
    static const int sentSignals[] = {SIGTRAP, SIGSEGV};
    for (unsigned s = 0; s < sizeof sentSignals / sizeof sentSignals[0]; ++s)
        for (int how = IGNORED; how <= BLOCKED_HANDLER; ++how)
            runChild(sent, sentSignals[s], how, sentSignals[s] == SIGTRAP ? "raise SIGTRAP" : "raise SIGSEGV",
                     dispositionNames[how]);
    return 0;
}
